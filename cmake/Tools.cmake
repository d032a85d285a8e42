# Command-line tools built on a VST3 hosting build of JUCE (tools/).
if(NOT TOLP_BUILD_PLUGIN)
    return()
endif()

# The hosting library: JUCE's modules with VST3 hosting switched on (hosting
# code does not belong in the plug-in itself) and the shared hosting helpers
# in tools/hosting. The offline renderer and the host-level tests link it.
set(TOLP_HOSTING_SOURCES
    ${PROJECT_SOURCE_DIR}/tools/hosting/AudioFileHeader.cpp
    ${PROJECT_SOURCE_DIR}/tools/hosting/PluginHost.cpp
    ${PROJECT_SOURCE_DIR}/tools/hosting/DemoClip.cpp
    ${PROJECT_SOURCE_DIR}/tools/hosting/RenderJob.cpp)
add_library(tolp_hosting STATIC
    ${PROJECT_SOURCE_DIR}/tools/hosting/HostingModules.cpp
    ${TOLP_HOSTING_SOURCES})
tolp_own_sources_warnings(${TOLP_HOSTING_SOURCES})
target_include_directories(tolp_hosting PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_compile_definitions(tolp_hosting PUBLIC
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_STANDALONE_APPLICATION=1)
tolp_add_juce_headers(tolp_hosting_juce
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_gui_extra)
tolp_compile_juce_modules(tolp_hosting tolp_hosting_juce)
tolp_juce_units(tolp_hosting juce::juce_audio_processors)
target_link_libraries(tolp_hosting PUBLIC ${CMAKE_DL_LIBS})
tolp_apply_flags(tolp_hosting)

# tolp-render: the offline host. Loads the built TOLP.vst3 through JUCE's VST3
# hosting and renders a WAV file through it.
add_executable(tolp-render ${PROJECT_SOURCE_DIR}/tools/render/main.cpp)
target_link_libraries(tolp-render PRIVATE tolp_hosting)
target_compile_definitions(tolp-render PRIVATE TOLP_DEFAULT_VST3_PATH="${TOLP_VST3_BUNDLE}")
tolp_own_program(tolp-render tools/render)
add_dependencies(tolp-render TOLP_VST3)
