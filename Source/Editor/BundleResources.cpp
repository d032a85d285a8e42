/*
 * Serves the editor page's files out of a zip archive. A request path is first turned into an
 * entry name. The entry is inflated into a byte buffer, and its lower-cased extension is looked up
 * in a MIME table that is built once.
 */
#include "Editor/BundleResources.h"

namespace BundleResources
{

const std::map<juce::String, juce::String>& bundleMimeTypes()
{
    // Function-local static, so the table is built once, on the first call, and every later call
    // shares it.
    static const std::map<juce::String, juce::String> table {
        { "htm", "text/html" },
        { "html", "text/html" },
        { "txt", "text/plain" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "css", "text/css" },
        { "map", "application/json" },
        { "js", "text/javascript" },
        { "woff2", "font/woff2" },
    };

    return table;
}

juce::String entryNameForPath (const juce::String& path)
{
    // For example, "/assets/app.js" names the entry "assets/app.js", and "/" names "index.html".
    return path == "/" ? juce::String ("index.html") : path.fromFirstOccurrenceOf ("/", false, false);
}

std::optional<webview::Resource> serve (juce::ZipFile* bundle, const juce::String& path)
{
    if (bundle == nullptr)
        return std::nullopt;

    const auto* entry = bundle->getEntry (entryNameForPath (path), false);

    if (entry == nullptr)
        return std::nullopt;

    std::unique_ptr<juce::InputStream> stream (bundle->createStreamForEntry (*entry));

    if (stream == nullptr)
        return std::nullopt;

    const auto length = stream->getTotalLength();

    // The read call below takes an int count, so entries longer than an int can hold are refused
    // rather than truncated.
    if (length < 0 || length > std::numeric_limits<int>::max())
        return std::nullopt;

    webview::Resource resource;
    resource.data.resize ((size_t) length);
    // The read starts from the entry's first byte even if getting the length moved the stream.
    stream->setPosition (0);

    // A damaged entry that yields fewer bytes than its length is no file at all,
    // rather than a file padded with zeros.
    if (length > 0 && stream->read (resource.data.data(), (int) length) != (int) length)
        return std::nullopt;

    // For example, "Logo.SVG" gives "svg", so the table finds "image/svg+xml".
    const auto extension = entry->filename.fromLastOccurrenceOf (".", false, false).toLowerCase();
    const auto& table = bundleMimeTypes();

    if (const auto found = table.find (extension); found != table.end())
        resource.mimeType = found->second;

    return resource;
}

} // namespace BundleResources
