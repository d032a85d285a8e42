# The web-view helper (WebViewHelper/): a small GTK/WebKitGTK program that the
# plug-in starts (posix_spawn) to show its page. It lives inside the VST3 bundle
# next to the plug-in's library, which itself links no GTK or WebKit.
pkg_check_modules(TOLP_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.0 x11)

add_executable(TOLPWebViewHelper
    ${PROJECT_SOURCE_DIR}/WebViewHelper/WebViewHelper.cpp
    ${PROJECT_SOURCE_DIR}/WebViewHelper/WindowViewability.cpp)
# The protocol, navigation policy and page recovery it shares with the plug-in
# (HelperProtocol.h, NavigationPolicy.h, PageRecovery.h; no JUCE in them).
target_include_directories(TOLPWebViewHelper PRIVATE ${PROJECT_SOURCE_DIR}/WebView)
target_link_libraries(TOLPWebViewHelper PRIVATE PkgConfig::TOLP_WEBKIT)
target_compile_options(TOLPWebViewHelper PRIVATE ${TOLP_WARNING_FLAGS})
set_target_properties(TOLPWebViewHelper PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TOLP_VST3_BINARY_DIR}")

add_dependencies(TOLP_VST3 TOLPWebViewHelper)
