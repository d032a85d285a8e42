# The framework: Debian's JUCE 7.0.5, found through its CMake package.
#
# JUCE's modules are interface targets that carry their sources: whatever
# links one compiles the module. Here each module is compiled once per build:
# - tolp_juce_common holds the modules whose code is the same for the plug-in
#   and for a host (core, events, data structures, graphics, GUI, the GUI
#   extras with the patched window embedding, audio basics, audio formats).
#   No other target compiles them; the plug-in's library and the hosting
#   library both link this one.
# - The plug-in's TOLP (cmake/Plugin.cmake) compiles the rest of what it uses
#   (audio processors, utilities, devices, DSP), and the hosting library
#   tolp_hosting (cmake/Tools.cmake) compiles the audio processors again with
#   VST3 hosting switched on, which changes that module's code.
# Their users (tests, benchmarks, tools) compile against the same headers and
# macros through a headers target (tolp_add_juce_headers) with the modules'
# include folders and definitions but not their sources.

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Settings of every JUCE build in the project.
add_library(tolp_juce_settings INTERFACE)
target_compile_definitions(tolp_juce_settings INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)
target_link_libraries(tolp_juce_settings INTERFACE juce::juce_recommended_config_flags)

# tolp_add_juce_headers(<name> <module>...): an interface target that gives
# its users the modules' headers and macros and the shared settings, but not
# the modules' sources.
function(tolp_add_juce_headers name)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tolp_juce_settings)
    foreach(module IN LISTS ARGN)
        target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${name} INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    set_target_properties(${name} PROPERTIES TOLP_JUCE_MODULES "${ARGN}")
endfunction()

# tolp_juce_units(<target> <module>...): JUCE's translation units of the
# modules (targets such as juce::juce_dsp), as <target> compiles them. A
# sanitizer build compiles them at -O1 with line tables only: still
# instrumented, in about a third of the time that -O2 with full debug
# information takes. The project's own code keeps its optimisation.
function(tolp_juce_units target)
    if(NOT TOLP_SANITIZE)
        return()
    endif()
    foreach(module IN LISTS ARGN)
        get_target_property(library ${module} ALIASED_TARGET)
        get_target_property(units ${library} INTERFACE_SOURCES)
        foreach(unit IN LISTS units)
            # Once per unit: the plug-in and the hosting library name the
            # audio processors' units alike.
            get_property(options SOURCE ${unit} TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
            if(NOT "-O1" IN_LIST options)
                set_property(SOURCE ${unit} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O1 -g1)
            endif()
        endforeach()
    endforeach()
endfunction()

# The modules compiled once, into tolp_juce_common.
set(TOLP_COMMON_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats)

add_library(tolp_juce_common STATIC)
set_target_properties(tolp_juce_common PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
tolp_add_juce_headers(tolp_common_juce juce::juce_gui_extra juce::juce_audio_formats)

# The window embedding is compiled from a patched copy (it replaces the GUI
# extras' unit in the module's sources).
include(PatchedXEmbedComponent)

# Every other target that links a shared module sees no sources in it.
foreach(module IN LISTS TOLP_COMMON_JUCE_MODULES)
    get_target_property(library juce::${module} ALIASED_TARGET)
    tolp_juce_units(tolp_juce_common juce::${module})
    get_target_property(units ${library} INTERFACE_SOURCES)
    list(TRANSFORM units REPLACE "^(.+)$" "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,tolp_juce_common>:\\1>")
    set_property(TARGET ${library} PROPERTY INTERFACE_SOURCES ${units})
endforeach()

target_link_libraries(tolp_juce_common
    PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PUBLIC juce::juce_gui_extra juce::juce_audio_formats tolp_common_juce)
tolp_apply_flags(tolp_juce_common)

# tolp_compile_juce_modules(<library> <headers>): compiles the modules that the
# headers target <headers> names into <library>, except those tolp_juce_common
# holds, which it links; <library>'s users see the headers and macros through it.
function(tolp_compile_juce_modules library headers)
    get_target_property(modules ${headers} TOLP_JUCE_MODULES)
    target_link_libraries(${library}
        PRIVATE ${modules}
        PUBLIC ${headers} tolp_juce_common)
endfunction()
