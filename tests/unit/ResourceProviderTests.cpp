// Serving the page's files from a zip bundle: entry names, MIME types, case,
// folders, and damaged entries.
#include <gtest/gtest.h>

#include "Editor/BundleResources.h"

namespace
{

// A small bundle like the page's: deflated files in folders, a folder entry,
// an extension in capitals and one with no MIME type.
juce::MemoryBlock makeBundle()
{
    const std::pair<const char*, juce::String> files[] = {
        { "index.html", "<!doctype html><html><body>page</body></html>" },
        { "assets/index-1.js", juce::String::repeatedString ("console.log(1);\n", 500) },
        { "assets/index-2.css", "body { color: red; }" },
        { "owl.glb", "glTF binary" },
        { "textures/clouds.png", "png bytes" },
        { "textures/LOUD.JPG", "jpeg bytes" },
        { "README", "no extension" },
    };

    juce::ZipFile::Builder builder;

    // Each entry is deflated at level 9; the stream keeps its own copy of the text, and the
    // builder takes ownership of the stream it is given.
    for (const auto& [name, text] : files)
        builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 9, name,
                          juce::Time (2024, 0, 1, 12, 0)); // zip dates start in 1980

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// The length comes from the resource's data, not from a terminator, so the string holds exactly
// the served bytes.
std::string text (const webview::Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}

TEST (ResourceProvider, PathsAndTypes)
{
    const auto bundle = makeBundle();
    juce::MemoryInputStream stream (bundle, false);
    juce::ZipFile zip (stream);

    // Sizes are the stored byte counts: the index markup is 45 bytes, and "/" serves that same
    // entry.
    const struct { const char* path; const char* mime; const char* startsWith; std::size_t size; } cases[] = {
        { "/", "text/html", "<!doctype", 45 },
        { "/index.html", "text/html", "<!doctype", 45 },
        { "/assets/index-1.js", "text/javascript", "console.log", 8000 },
        { "/assets/index-2.css", "text/css", "body", 20 },
        { "/owl.glb", "", "glTF", 11 },
        { "/textures/clouds.png", "image/png", "png", 9 },
        { "/textures/LOUD.JPG", "image/jpeg", "jpeg", 10 },  // extension lower-cased before the lookup
        { "/README", "", "no extension", 12 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto resource = BundleResources::serve (&zip, c.path);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, c.mime);
        EXPECT_EQ (resource->data.size(), c.size);
        // rfind from position 0 returns 0 only when the text begins with the prefix.
        EXPECT_EQ (text (*resource).rfind (c.startsWith, 0), 0u);
    }

    // Paths must match entry names exactly, case included, after one leading slash; empty,
    // doubled-slash and dot-dot paths are not normalised into a match.
    for (const char* missing : { "/INDEX.html", "/Assets/index-1.js", "/nothing", "index.html", "", "//index.html",
                                 "/assets/../index.html" })
        EXPECT_FALSE (BundleResources::serve (&zip, missing).has_value()) << missing;

    // A null archive gives an empty result rather than failing.
    EXPECT_FALSE (BundleResources::serve (nullptr, "/").has_value());
}

TEST (ResourceProvider, MimeTableHasTheThirteenExtensions)
{
    const auto& table = BundleResources::bundleMimeTypes();
    // Keys are lower-case, so "JS" is absent, and "glb" has no entry, which is why the model file
    // above is served with an empty type.
    EXPECT_EQ (table.size(), 13u);
    EXPECT_EQ (table.at ("htm"), "text/html");
    EXPECT_EQ (table.at ("ico"), "image/vnd.microsoft.icon");
    EXPECT_EQ (table.at ("map"), "application/json");
    EXPECT_EQ (table.at ("woff2"), "font/woff2");
    EXPECT_EQ (table.count ("glb"), 0u);
    EXPECT_EQ (table.count ("JS"), 0u);
}

TEST (ResourceProvider, AnUnreadableArchiveServesNothing)
{
    const char garbage[] = "this is not a zip archive at all";
    juce::MemoryInputStream stream (garbage, sizeof (garbage), false);
    juce::ZipFile zip (stream);
    EXPECT_FALSE (BundleResources::serve (&zip, "/").has_value());
}

TEST (ResourceProvider, AnEntryThatYieldsFewerBytesThanItsLengthIsNotFound)
{
    auto bundle = makeBundle();
    auto* bytes = static_cast<juce::uint8*> (bundle.getData());

    // Claim a larger uncompressed size for "index.html" in the central
    // directory: the inflated data then ends before the stated length.
    bool patched = false;

    // Scans every offset for the central directory signature "PK" 1 2; the bound keeps the fixed
    // 46-byte header inside the block before its fields are read.
    for (size_t i = 0; i + 46 < bundle.getSize(); ++i)
    {
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2)
        {
            // Offset 28 holds the two-byte little-endian name length, and the name follows the
            // 46-byte fixed header.
            const auto nameLength = bytes[i + 28] | (bytes[i + 29] << 8);

            if (std::string (reinterpret_cast<const char*> (bytes + i + 46), (size_t) nameLength) == "index.html")
            {
                // Offset 24 starts the four-byte little-endian uncompressed size; 0x00 then 0x10
                // makes 0x1000, and the upper two bytes are already zero because 45 fits in one
                // byte.
                bytes[i + 24] = 0x00;
                bytes[i + 25] = 0x10;   // 4096 instead of 45
                patched = true;
            }
        }
    }

    ASSERT_TRUE (patched);
    juce::MemoryInputStream stream (bundle, false);
    juce::ZipFile zip (stream);
    ASSERT_NE (zip.getEntry ("index.html"), nullptr);
    // Confirms the archive reader takes the patched length before serve is tested.
    EXPECT_EQ (zip.getEntry ("index.html")->uncompressedSize, 4096);

    // Only the damaged entry is refused: the model file is still served from the same archive.
    EXPECT_FALSE (BundleResources::serve (&zip, "/").has_value());
    EXPECT_TRUE (BundleResources::serve (&zip, "/owl.glb").has_value());
}

} // namespace
