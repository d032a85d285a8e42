# Patched copies of sources of Debian's JUCE 7.0.5, made at configure time.
# cmake/PatchedVst3Wrapper.cmake and cmake/PatchedXEmbedComponent.cmake say
# what each patch mends and which target compiles the copies.
include_guard(GLOBAL)

find_program(TOLP_PATCH_PROGRAM patch)
if(NOT TOLP_PATCH_PROGRAM)
    message(FATAL_ERROR "The 'patch' program is needed to patch JUCE's sources (Debian package 'patch')")
endif()

# tolp_patch_juce_sources(<patch> <folder> <file>...): copies each <file> (a
# path under JUCE_MODULES_DIR) to <folder>/<file> with plain line endings, as
# the patch has them, and applies <patch> to the copies (-p1, no fuzz).
# Configuration stops when the patch no longer applies. Only changed copies
# are rewritten, so a new configure does not rebuild what compiles them.
function(tolp_patch_juce_sources patch folder)
    set(staging "${folder}-staging")

    file(REMOVE_RECURSE "${staging}")
    foreach(file IN LISTS ARGN)
        if(NOT EXISTS "${JUCE_MODULES_DIR}/${file}")
            message(FATAL_ERROR "${JUCE_MODULES_DIR}/${file} is missing: ${patch} must be revised")
        endif()
        file(READ "${JUCE_MODULES_DIR}/${file}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        file(WRITE "${staging}/${file}" "${text}")
    endforeach()

    execute_process(
        COMMAND "${TOLP_PATCH_PROGRAM}" -p1 --batch --forward --fuzz=0 --reject-file=- --no-backup-if-mismatch
                --input "${patch}"
        WORKING_DIRECTORY "${staging}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${patch} does not apply to the JUCE in ${JUCE_MODULES_DIR}; "
                            "the plug-in cannot be built without it. patch said:\n${output}")
    endif()

    foreach(file IN LISTS ARGN)
        get_filename_component(copy_folder "${folder}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${copy_folder}")
        file(COPY_FILE "${staging}/${file}" "${folder}/${file}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${staging}")

    list(TRANSFORM ARGN PREPEND "${JUCE_MODULES_DIR}/" OUTPUT_VARIABLE originals)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}" ${originals})
endfunction()

# tolp_juce_module_sources(<target> <unit> <module-var> <sources-var>): the
# JUCE module library behind the alias <target> (juce::juce_gui_extra) and its
# INTERFACE_SOURCES. Configuration stops when the unit <unit> (a path under
# JUCE_MODULES_DIR) is not among them: swapping in a patched copy of it would
# change nothing.
function(tolp_juce_module_sources target unit module_var sources_var)
    get_target_property(module ${target} ALIASED_TARGET)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    if(NOT "${JUCE_MODULES_DIR}/${unit}" IN_LIST sources)
        message(FATAL_ERROR "${target} is no longer built from ${JUCE_MODULES_DIR}/${unit}: "
                            "${CMAKE_CURRENT_LIST_FILE} must be revised")
    endif()
    set(${module_var} ${module} PARENT_SCOPE)
    set(${sources_var} ${sources} PARENT_SCOPE)
endfunction()
