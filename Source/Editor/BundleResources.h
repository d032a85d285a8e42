#pragma once

#include "WebBrowserComponent.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>

// Serving the editor page's files from the zip bundle.
namespace BundleResources
{
    // Lower-case file extension (no dot) to MIME type; built once, on first use.
    const std::map<juce::String, juce::String>& bundleMimeTypes();

    // The zip entry a request path names: "/" is "index.html", anything else
    // the text after its first "/".
    juce::String entryNameForPath (const juce::String& path);

    // The file a request path names, inflated whole, with the MIME type of its
    // extension (empty for extensions not in the table). No resource when
    // there is no archive, no such entry (names are case-sensitive), or the
    // entry's bytes cannot all be read.
    std::optional<webview::Resource> serve (juce::ZipFile* bundle, const juce::String& path);
}
