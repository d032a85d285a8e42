# The plug-in's VST3 wrapper is built from patched copies of two sources of
# Debian's JUCE 7.0.5 (the patch is cmake/patches/juce-7.0.5-vst3-wrapper.patch):
# - juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp trusts the size stored
#   in the private-data footer of a saved chunk, so one damaged byte in a
#   project sent its reads far outside the chunk and crashed the host; and it
#   hands the footer's value tree to ValueTree::readFromData, which trusts the
#   tree's counts and sizes and recurses once per level, so the patched
#   wrapper first checks the tree against the bytes it has and a small depth;
#   and it read a state stream of any length (one of unknown length 4 KiB at a
#   time into a block grown and copied as it went: seconds for a few hundred
#   megabytes), so the patched wrapper refuses a chunk longer than 4 MiB, far
#   beyond any the plug-in can load (under 70 KiB), unread when the stream
#   tells its end, else as soon as the bytes read pass the bound;
# - juce_audio_processors/format_types/juce_VST3Common.h copies a channel
#   mapping (it holds a std::vector) per input bus per block, an allocation on
#   the audio thread in every process call.
#
# At configure time both are copied into the build tree (with plain line
# endings, as the patch has them) and patched. TOLP_VST3 then compiles the
# copied wrapper instead of JUCE's translation unit (which only includes the
# wrapper), with the copies first on that file's include path, so the patched
# header is the one it sees; the wrapper's includes by relative path still
# reach JUCE's own files. Nothing else is built from the copies.
# Configuration stops when the patch no longer applies.
#
# Include after juce_add_plugin(TOLP ...).
include(PatchedJuceSources)

function(tolp_patch_vst3_wrapper)
    if(NOT TARGET TOLP_VST3)
        message(FATAL_ERROR "PatchedVst3Wrapper.cmake needs the TOLP_VST3 target: include it after juce_add_plugin")
    endif()

    set(tolp_juce_patch "${CMAKE_SOURCE_DIR}/cmake/patches/juce-7.0.5-vst3-wrapper.patch")
    set(tolp_patched_juce_dir "${CMAKE_BINARY_DIR}/juce-patched")
    set(tolp_wrapper_unit "juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set(tolp_wrapper_source "juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    set(tolp_juce_copies
        ${tolp_wrapper_source}
        juce_audio_processors/format_types/juce_VST3Common.h)

    # The wrapper must still be compiled from JUCE's translation unit, or
    # swapping in the copy would change nothing.
    tolp_juce_module_sources(juce::juce_audio_plugin_client_VST3 ${tolp_wrapper_unit}
                             tolp_wrapper_library tolp_wrapper_sources)

    tolp_patch_juce_sources("${tolp_juce_patch}" "${tolp_patched_juce_dir}" ${tolp_juce_copies})

    set_source_files_properties("${JUCE_MODULES_DIR}/${tolp_wrapper_unit}"
        TARGET_DIRECTORY TOLP_VST3 PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(TOLP_VST3 PRIVATE "${tolp_patched_juce_dir}/${tolp_wrapper_source}")
    # -iquote: the copy's includes such as "../utility/..." find JUCE's files.
    get_filename_component(tolp_wrapper_folder "${JUCE_MODULES_DIR}/${tolp_wrapper_source}" DIRECTORY)
    set_source_files_properties("${tolp_patched_juce_dir}/${tolp_wrapper_source}"
        TARGET_DIRECTORY TOLP_VST3 PROPERTIES
            INCLUDE_DIRECTORIES "${tolp_patched_juce_dir}"
            COMPILE_OPTIONS "-iquote;${tolp_wrapper_folder}")
endfunction()

tolp_patch_vst3_wrapper()
