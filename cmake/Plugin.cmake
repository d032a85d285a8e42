# The plug-in. juce_add_plugin makes the static library TOLP, which holds all
# of the plug-in's own code (Source/, with Shared/ and WebView/ compiled as
# parts of their own) and the JUCE modules that only it uses, links the ones
# every build shares (tolp_juce_common, cmake/Framework.cmake), and the VST3
# bundle TOLP_VST3 on top of it. The unit tests and the benchmarks link TOLP.
juce_add_plugin(TOLP
    PRODUCT_NAME "TOLP"
    COMPANY_NAME "Quorle Audio"
    BUNDLE_ID "com.QuorleAudio.TOLP"
    PLUGIN_MANUFACTURER_CODE QRLE
    PLUGIN_CODE TOLP
    FORMATS VST3
    VST3_CATEGORIES Fx Modulation
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE)
include(PatchedVst3Wrapper)
# The sanitizer build's plug-in: its code needs the sanitizers' runtimes.
if(TOLP_SANITIZE)
    target_link_options(TOLP_VST3 PRIVATE -fsanitize=address,undefined)
endif()

# JUCE as the plug-in is built with it.
tolp_add_juce_headers(tolp_plugin_juce
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_dsp
    juce::juce_gui_extra)
target_compile_definitions(tolp_plugin_juce INTERFACE
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# tolp_plugin_part(<name> <folder>): the code of one folder, compiled like the
# plug-in's own (position-independent, hidden symbols) and linked into TOLP.
# Its only include root is its own folder, so it cannot reach Source/; its
# users include its headers by name.
function(tolp_plugin_part name folder)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    add_library(${name} OBJECT ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/${folder})
    target_link_libraries(${name} PUBLIC tolp_plugin_juce)
    target_compile_options(${name} PRIVATE ${TOLP_WARNING_FLAGS})
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    tolp_apply_flags(${name})
endfunction()

# Shared/: the authors' shared code (namespace Harmolant).
tolp_plugin_part(tolp_shared Shared)
# WebView/: the web view's native side.
tolp_plugin_part(tolp_webview WebView)

# Source/: everything else; its headers are included by their path under it.
file(GLOB_RECURSE TOLP_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Source/*.cpp)
file(GLOB_RECURSE TOLP_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Source/*.h)
target_sources(TOLP PRIVATE ${TOLP_SOURCES} ${TOLP_HEADERS})
tolp_own_sources_warnings(${TOLP_SOURCES})
target_include_directories(TOLP PUBLIC ${PROJECT_SOURCE_DIR}/Source)

tolp_compile_juce_modules(TOLP tolp_plugin_juce)
tolp_juce_units(TOLP juce::juce_audio_processors juce::juce_audio_utils juce::juce_audio_devices juce::juce_dsp
                juce::juce_audio_plugin_client_utils)
target_link_libraries(TOLP PUBLIC tolp_shared tolp_webview tolp_binary_data)
tolp_apply_flags(TOLP)

# The bundle folder and the folder of the plug-in's library inside it, as JUCE
# sets them on TOLP_VST3 (generator expressions: they name the configuration).
set(TOLP_VST3_BUNDLE "$<GENEX_EVAL:$<TARGET_PROPERTY:TOLP_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(TOLP_VST3_BINARY_DIR "$<GENEX_EVAL:$<TARGET_PROPERTY:TOLP_VST3,LIBRARY_OUTPUT_DIRECTORY>>")
