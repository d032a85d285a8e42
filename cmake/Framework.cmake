# The framework: Debian's JUCE 7.0.5, found through its CMake package.
#
# JUCE's modules are interface targets that carry their sources: whatever
# links one compiles the module. Two libraries of the project do so, each
# once: the plug-in's TOLP (cmake/Plugin.cmake) and the hosting library
# tolp_hosting (cmake/Tools.cmake), which needs VST3 hosting switched on and
# so is a separate build of the modules. Their users (tests, benchmarks,
# tools) compile against the same headers and macros without compiling the
# modules again: each build has a headers target (tolp_add_juce_headers) with
# the modules' include folders and definitions but not their sources.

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

# tolp_compile_juce_modules(<library> <headers>): compiles the modules that the
# headers target <headers> names into <library>, once; <library>'s users see
# the headers and macros through it.
function(tolp_compile_juce_modules library headers)
    get_target_property(modules ${headers} TOLP_JUCE_MODULES)
    target_link_libraries(${library}
        PRIVATE ${modules} juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PUBLIC ${headers})
endfunction()
