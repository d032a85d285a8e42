# Tests of the C++ code (tests/). The page's own tests are in cmake/PageBundle.cmake.
find_package(GTest REQUIRED)
include(GoogleTest)

set(TOLP_TESTS_DIR ${PROJECT_SOURCE_DIR}/tests)

# Tests that run a browser (the editor's WebKit through the web-view helper,
# or the page tests' Chromium) draw with software GL, which spreads over every
# core: side by side they starve one another, and a page that draws in 2 s
# alone took more than 20 s. The rule for every test that shows a page: it
# holds the CTest resource lock ${TOLP_BROWSER_LOCK} (so at most one runs at a
# time, while the cheap tests run beside it) and counts as two processors. A
# program gets it for all of its tests with BROWSER (the editor and input
# tests), or for the tests matching a gtest filter with BROWSER_TESTS (the
# host tests that show the editor: their suites are named Editor*).
# cmake/PageBundle.cmake gives the page's browser tests the same lock.
set(TOLP_BROWSER_LOCK tolp_browser)
set(TOLP_BROWSER_TEST_PROPERTIES RESOURCE_LOCK ${TOLP_BROWSER_LOCK} PROCESSORS 2)

# tolp_add_test_program(<target> LABEL <label> [TIMEOUT <s>] [PROCESSORS <n>]
#                       [BROWSER | BROWSER_TESTS <gtest filter>]
#                       SOURCES <source>...): a gtest program in build/tests
# whose tests CTest lists (with the label) when it runs them.
function(tolp_add_test_program target)
    cmake_parse_arguments(ARG "BROWSER" "LABEL;TIMEOUT;PROCESSORS;BROWSER_TESTS" "SOURCES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_include_directories(${target} PRIVATE ${TOLP_TESTS_DIR})
    target_link_libraries(${target} PRIVATE GTest::gtest)
    target_compile_definitions(${target} PRIVATE
        TOLP_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TOLP_BINARY_DIR="${PROJECT_BINARY_DIR}")
    tolp_own_program(${target} tests)

    set(properties LABELS ${ARG_LABEL})
    if(ARG_TIMEOUT)
        list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
    endif()
    if(ARG_PROCESSORS)
        list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
    endif()

    set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    if(ARG_BROWSER)
        gtest_discover_tests(${target} ${discovery} PROPERTIES ${properties} ${TOLP_BROWSER_TEST_PROPERTIES})
    elseif(ARG_BROWSER_TESTS)
        gtest_discover_tests(${target} ${discovery} TEST_FILTER "${ARG_BROWSER_TESTS}"
                             PROPERTIES ${properties} ${TOLP_BROWSER_TEST_PROPERTIES})
        gtest_discover_tests(${target} ${discovery} TEST_FILTER "-${ARG_BROWSER_TESTS}" PROPERTIES ${properties})
    else()
        gtest_discover_tests(${target} ${discovery} PROPERTIES ${properties})
    endif()
endfunction()

# Unit tests: the plug-in's code, linked from the TOLP library.
file(GLOB TOLP_UNIT_TEST_SOURCES CONFIGURE_DEPENDS
    ${TOLP_TESTS_DIR}/unit/*.cpp
    ${TOLP_TESTS_DIR}/support/*.cpp)
tolp_add_test_program(tolp_tests LABEL unit SOURCES ${TOLP_UNIT_TEST_SOURCES})
target_link_libraries(tolp_tests PRIVATE TOLP)

if(NOT TOLP_BUILD_PLUGIN)
    return()
endif()

# Host-level tests: load the built TOLP.vst3 through JUCE's VST3 hosting.
function(tolp_add_host_tests target)
    tolp_add_test_program(${target} LABEL host BROWSER_TESTS "Editor*" SOURCES ${ARGN})
    target_link_libraries(${target} PRIVATE tolp_hosting)
    # The renderer's tests run the built tolp-render as a user would.
    target_compile_definitions(${target} PRIVATE
        TOLP_VST3_PATH="${TOLP_VST3_BUNDLE}"
        TOLP_RENDER_PATH="$<TARGET_FILE:tolp-render>")
    add_dependencies(${target} TOLP_VST3 tolp-render)
endfunction()

file(GLOB TOLP_HOST_TEST_SOURCES CONFIGURE_DEPENDS ${TOLP_TESTS_DIR}/host/*.cpp)
tolp_add_host_tests(tolp_host_tests ${TOLP_HOST_TEST_SOURCES})

# A sanitizer build runs its unit tests, and its host tests of closing the
# editor and of damaged chunks (.ci/run), with the sanitizers in the host and
# in the plug-in; the other programs run in the Release build.
if(TOLP_SANITIZE)
    return()
endif()

# Replaces the process's allocation functions, so it runs on its own (and
# not under the sanitizers, which replace them too).
tolp_add_host_tests(tolp_host_allocation_tests
    ${TOLP_TESTS_DIR}/host_allocation/Vst3AllocationTests.cpp
    ${TOLP_TESTS_DIR}/host/HostTestMain.cpp)

# The editor under real input: the built TOLP.vst3 in a small host, driven
# with XTEST events. Each test process starts an X server of its own (Xvfb),
# so the pointer, the keyboard focus and the windows of tests running at the
# same time cannot interfere with one another.
find_program(TOLP_XVFB Xvfb)

tolp_add_test_program(tolp_input_tests LABEL input TIMEOUT 600 BROWSER SOURCES
    ${TOLP_TESTS_DIR}/input/EditorInputTests.cpp
    ${TOLP_TESTS_DIR}/input/InputTestMain.cpp)
target_link_libraries(tolp_input_tests PRIVATE tolp_hosting X11 Xtst)
target_compile_definitions(tolp_input_tests PRIVATE
    TOLP_VST3_PATH="${TOLP_VST3_BUNDLE}"
    TOLP_PAGE_BUNDLE_ZIP="${TOLP_PAGE_ZIP}"
    TOLP_XVFB="${TOLP_XVFB}")
add_dependencies(tolp_input_tests TOLP_VST3)

# Editor tests with the real browser: the web view runs the helper program
# under the test's X display (Xvfb in CI) and loads pages from zip bundles.
tolp_add_test_program(tolp_editor_tests LABEL editor TIMEOUT 600 BROWSER SOURCES
    ${TOLP_TESTS_DIR}/editor/EditorIntegrationTests.cpp
    ${TOLP_TESTS_DIR}/editor/EditorLookTests.cpp
    ${TOLP_TESTS_DIR}/editor/EditorVisibilityTests.cpp
    ${TOLP_TESTS_DIR}/editor/EditorTestMain.cpp)
# The look and visibility tests put the editor into a plain X window; the
# look test draws it on an X server of its own.
target_link_libraries(tolp_editor_tests PRIVATE TOLP X11 Xtst)
target_compile_definitions(tolp_editor_tests PRIVATE
    TOLP_XVFB="${TOLP_XVFB}"
    TOLP_WEBVIEW_HELPER_PATH="$<TARGET_FILE:TOLPWebViewHelper>")
add_dependencies(tolp_editor_tests TOLPWebViewHelper)
