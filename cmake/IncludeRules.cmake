# The include rules of the plug-in's folders (docs/ARCHITECTURE.md, "Folders"),
# checked as a test: every quoted #include must name a header of a folder its
# folder may use, a header of Source/ by its path under Source/
# ("Dsp/BitCrusher.h"), a header of a library (Shared/, WebView/, Resources/)
# by its file name alone.
# Included from the top-level CMakeLists.txt, this file adds the test; the
# test runs it as a script (cmake -P), which reports each breach and fails.

# Each rule: a folder, then the folders its code may include.
set(TOLP_INCLUDE_RULES
    "Source/Dsp:Source/Dsp,Shared"
    "Source/Engine:Source/Engine,Source/Dsp,Shared,Resources"
    "Source/Processor:Source/Processor,Source/Engine,Source/Dsp,Shared"
    "Source/Editor:Source/Editor,Source/Processor,Source/Engine,Source/Dsp,Shared,WebView,Resources"
    "Shared:Shared"
    "WebView:WebView")

cmake_policy(VERSION 3.22)

if(NOT CMAKE_SCRIPT_MODE_FILE)
    add_test(NAME IncludeRules
        COMMAND ${CMAKE_COMMAND} -DTOLP_SOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
    set_tests_properties(IncludeRules PROPERTIES LABELS unit)
    return()
endif()

set(breaches "")
foreach(rule IN LISTS TOLP_INCLUDE_RULES)
    string(REPLACE ":" ";" rule "${rule}")
    list(GET rule 0 folder)
    list(GET rule 1 allowed)
    string(REPLACE "," ";" allowed "${allowed}")

    file(GLOB files "${TOLP_SOURCE_DIR}/${folder}/*.h" "${TOLP_SOURCE_DIR}/${folder}/*.cpp")
    foreach(file IN LISTS files)
        file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" name "${line}")
            # A header of Source/ by its path; a library's by its name.
            if(name MATCHES "/")
                set(candidates "Source/${name}")
            else()
                set(candidates "Shared/${name}" "WebView/${name}" "Resources/${name}")
            endif()

            set(found "")
            foreach(candidate IN LISTS candidates)
                if(NOT found AND EXISTS "${TOLP_SOURCE_DIR}/${candidate}")
                    set(found "${candidate}")
                endif()
            endforeach()

            file(RELATIVE_PATH where "${TOLP_SOURCE_DIR}" "${file}")
            if(NOT found)
                list(APPEND breaches "${where}: \"${name}\" names no header of Source/ by its path or of a library by its name")
                continue()
            endif()

            get_filename_component(owner "${found}" DIRECTORY)
            if(NOT owner IN_LIST allowed)
                list(APPEND breaches "${where}: \"${name}\" is in ${owner}/, which ${folder}/ may not include")
            endif()
        endforeach()
    endforeach()
endforeach()

if(breaches)
    list(JOIN breaches "\n  " report)
    message(FATAL_ERROR "Include rules broken:\n  ${report}")
endif()
message(STATUS "Include rules kept")
