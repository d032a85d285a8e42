#pragma once

// Which URLs the web view may show, shared by the plug-in and its helper.

#include <string_view>

namespace webview
{

// The root under which the page and its files are served.
inline constexpr std::string_view resourceProviderRoot = "juce://juce.backend/";

// True only for URLs under the resource-provider root. Everything else (links,
// dropped files, redirects, new windows) is refused, so no foreign page ever
// reaches the native functions.
inline bool isAllowedNavigation (std::string_view url) noexcept
{
    return url.substr (0, resourceProviderRoot.size()) == resourceProviderRoot;
}

} // namespace webview
