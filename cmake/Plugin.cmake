# The plug-in. juce_add_plugin makes the static library TOLP, which compiles
# all of the plug-in's own code (Shared/, Source/, WebView/) and JUCE's
# modules once, and the VST3 bundle TOLP_VST3 on top of it. The unit tests
# and the benchmarks link TOLP.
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

file(GLOB_RECURSE TOLP_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/Shared/*.cpp
    ${PROJECT_SOURCE_DIR}/Source/*.cpp
    ${PROJECT_SOURCE_DIR}/WebView/*.cpp)
file(GLOB_RECURSE TOLP_HEADERS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/Shared/*.h
    ${PROJECT_SOURCE_DIR}/Source/*.h
    ${PROJECT_SOURCE_DIR}/WebView/*.h)
target_sources(TOLP PRIVATE ${TOLP_SOURCES} ${TOLP_HEADERS})
tolp_own_sources_warnings(${TOLP_SOURCES})

target_include_directories(TOLP PUBLIC
    ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/Shared
    ${PROJECT_SOURCE_DIR}/Source)

target_compile_definitions(TOLP PUBLIC
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
tolp_compile_juce_modules(TOLP
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_dsp
    juce::juce_gui_extra)
target_link_libraries(TOLP PUBLIC tolp_binary_data)
tolp_apply_flags(TOLP)

# The bundle folder and the folder of the plug-in's library inside it, as JUCE
# sets them on TOLP_VST3 (generator expressions: they name the configuration).
set(TOLP_VST3_BUNDLE "$<GENEX_EVAL:$<TARGET_PROPERTY:TOLP_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(TOLP_VST3_BINARY_DIR "$<GENEX_EVAL:$<TARGET_PROPERTY:TOLP_VST3,LIBRARY_OUTPUT_DIRECTORY>>")
