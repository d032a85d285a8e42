#pragma once

#include "WebBrowserComponent.h"

namespace webview
{

// The browser in a helper process (GTK and WebKit), started with posix_spawn
// the first time the web view is shown on a window, and embedded through XEmbed.
// Without a display it stays empty. The helper exits when its socket closes,
// which happens when this platform is destroyed or the host process dies.
std::unique_ptr<Platform> createHelperPlatform (WebBrowserComponent& owner, const PlatformStart& start);

// Where the helper program is looked for: next to the module that holds the
// plug-in's code, unless a path was set here (tests and tools). An empty path
// restores the default.
void setHelperExecutable (const juce::File& helper);
juce::File getHelperExecutable();

// True when an X display can be reached.
bool isDisplayAvailable();

// The helper program's file name.
inline constexpr const char* helperProgramName = "TOLPWebViewHelper";

} // namespace webview
