# The editor page (Page/): npm ci on the committed lock file, then one script
# that generates the models and textures, bundles the page and writes
# WebViewBundle.zip, which cmake/Resources.cmake embeds. Tests: Node unit
# tests and browser tests in Chromium.

find_program(TOLP_NODE node REQUIRED)
find_program(TOLP_NPM npm REQUIRED)

set(TOLP_PAGE_DIR ${PROJECT_SOURCE_DIR}/Page)
set(TOLP_PAGE_BUILD_DIR ${PROJECT_BINARY_DIR}/Page)
set(TOLP_PAGE_NPM_STAMP ${TOLP_PAGE_BUILD_DIR}/npm-ci.stamp)
set(TOLP_PAGE_STAGE ${TOLP_PAGE_BUILD_DIR}/bundle)
set(TOLP_PAGE_ZIP ${TOLP_PAGE_BUILD_DIR}/WebViewBundle.zip)

add_custom_command(
    OUTPUT ${TOLP_PAGE_NPM_STAMP}
    COMMAND ${TOLP_NPM} ci --no-audit --no-fund --prefer-offline --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${TOLP_PAGE_NPM_STAMP}
    WORKING_DIRECTORY ${TOLP_PAGE_DIR}
    DEPENDS ${TOLP_PAGE_DIR}/package.json ${TOLP_PAGE_DIR}/package-lock.json
    COMMENT "Installing the page's npm packages (npm ci)"
    VERBATIM)

file(GLOB_RECURSE TOLP_PAGE_SOURCES CONFIGURE_DEPENDS
    ${TOLP_PAGE_DIR}/src/*
    ${TOLP_PAGE_DIR}/generators/*.mjs
    ${TOLP_PAGE_DIR}/scripts/*.mjs)

add_custom_command(
    OUTPUT ${TOLP_PAGE_ZIP}
    COMMAND ${TOLP_NODE} ${TOLP_PAGE_DIR}/scripts/build.mjs ${TOLP_PAGE_STAGE} ${TOLP_PAGE_ZIP}
    WORKING_DIRECTORY ${TOLP_PAGE_DIR}
    DEPENDS ${TOLP_PAGE_NPM_STAMP} ${TOLP_PAGE_SOURCES} ${TOLP_PAGE_DIR}/index.html
    COMMENT "Building the editor page bundle (WebViewBundle.zip)"
    VERBATIM)

add_custom_target(tolp_page_bundle ALL DEPENDS ${TOLP_PAGE_ZIP})

# The page's tests do not depend on how the C++ code is compiled: a sanitizer
# build leaves them to the Release build.
if(TOLP_SANITIZE)
    return()
endif()

# Unit tests of the page's pure logic, the generators and the bundle format.
file(GLOB TOLP_PAGE_UNIT_TESTS CONFIGURE_DEPENDS ${TOLP_PAGE_DIR}/tests/unit/*.test.mjs)
add_test(NAME page_unit_tests
    COMMAND ${TOLP_NODE} --test ${TOLP_PAGE_UNIT_TESTS}
    WORKING_DIRECTORY ${TOLP_PAGE_DIR})
set_tests_properties(page_unit_tests PROPERTIES
    LABELS page
    ENVIRONMENT "TOLP_PAGE_BUNDLE_ZIP=${TOLP_PAGE_ZIP}")

# Browser tests: headless Chromium against a fake native side. Chromium draws
# with software GL over every core, so these hold the browser lock that the
# editor and input tests hold (see cmake/Tests.cmake).
file(GLOB TOLP_PAGE_BROWSER_TESTS CONFIGURE_DEPENDS ${TOLP_PAGE_DIR}/tests/browser/*.test.mjs)
add_test(NAME page_browser_tests
    COMMAND ${TOLP_NODE} --test --test-concurrency=1 ${TOLP_PAGE_BROWSER_TESTS}
    WORKING_DIRECTORY ${TOLP_PAGE_DIR})
set_tests_properties(page_browser_tests PROPERTIES
    LABELS page
    TIMEOUT 900
    RESOURCE_LOCK tolp_browser
    PROCESSORS 2
    ENVIRONMENT "TOLP_PAGE_BUNDLE_ZIP=${TOLP_PAGE_ZIP};TOLP_PAGE_ARTEFACTS=${PROJECT_BINARY_DIR}/test-artefacts/page")
