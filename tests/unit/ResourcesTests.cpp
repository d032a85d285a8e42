/*
 * Checks the embedded resource table. The name and source-file lists must hold seven entries in a
 * fixed order, and name lookup must return each blob with its size while rejecting near-miss
 * names. Each blob must also have the expected container layout. The entries table pairs each
 * lookup name with its original file name, data pointer and byte count. The little- and big-endian
 * readers decode header fields at fixed offsets for the WAV, PNG and ZIP checks.
 */
#include <gtest/gtest.h>

#include "BinaryData.h"

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <string>

namespace
{
struct Entry
{
    const char* name;
    const char* sourceFileName;
    const char* data;
    int size;
};

// The order must match namedResourceList and sourceFileNames index by index, because the first
// test compares entries[i] with both lists at the same i.
const Entry entries[] = {
    { "QuorleAudioLogo_png", "Quorle-Audio-Logo.png", BinaryData::QuorleAudioLogo_png, BinaryData::QuorleAudioLogo_pngSize },
    { "Cassette_Noise_wav", "Cassette Noise.wav", BinaryData::Cassette_Noise_wav, BinaryData::Cassette_Noise_wavSize },
    { "Digital_Sampler_Noise_wav", "Digital Sampler Noise.wav", BinaryData::Digital_Sampler_Noise_wav, BinaryData::Digital_Sampler_Noise_wavSize },
    { "Reel_To_Reel_Noise_wav", "Reel To Reel Noise.wav", BinaryData::Reel_To_Reel_Noise_wav, BinaryData::Reel_To_Reel_Noise_wavSize },
    { "VHS_Noise_wav", "VHS Noise.wav", BinaryData::VHS_Noise_wav, BinaryData::VHS_Noise_wavSize },
    { "Vinyl_Noise_wav", "Vinyl Noise.wav", BinaryData::Vinyl_Noise_wav, BinaryData::Vinyl_Noise_wavSize },
    { "WebViewBundle_zip", "WebViewBundle.zip", BinaryData::WebViewBundle_zip, BinaryData::WebViewBundle_zipSize },
};

// Assembles four bytes least significant first. Each byte goes through uint8_t first so that a
// negative char does not sign-extend into the upper bits; bytes 0x10 0x00 0x00 0x00 give 16.
uint32_t le32 (const char* p) { return (uint32_t) (uint8_t) p[0] | (uint32_t) (uint8_t) p[1] << 8 | (uint32_t) (uint8_t) p[2] << 16 | (uint32_t) (uint8_t) p[3] << 24; }
// Same as le32 but with the most significant byte first, the order PNG header fields use.
uint32_t be32 (const char* p) { return (uint32_t) (uint8_t) p[3] | (uint32_t) (uint8_t) p[2] << 8 | (uint32_t) (uint8_t) p[1] << 16 | (uint32_t) (uint8_t) p[0] << 24; }
uint16_t le16 (const char* p) { return (uint16_t) ((uint8_t) p[0] | (uint8_t) p[1] << 8); }
} // namespace

TEST (Resources, IndexListsEveryResourceInOrderAndLooksItUp)
{
    // ASSERT rather than EXPECT, because the loop indexes both lists seven times and a shorter
    // list must stop the test before it is read past its end.
    ASSERT_EQ (BinaryData::namedResourceListSize, 7);
    for (int i = 0; i < 7; ++i)
    {
        const auto& e = entries[i];
        SCOPED_TRACE (e.name);
        EXPECT_STREQ (BinaryData::namedResourceList[i], e.name);
        EXPECT_STREQ (BinaryData::sourceFileNames[i], e.sourceFileName);
        int size = -1;
        // Lookup must return the very pointer the table holds and write the byte count into size.
        // Size starts at -1 so that an untouched value fails.
        EXPECT_EQ (BinaryData::getNamedResource (e.name, size), e.data);
        EXPECT_EQ (size, e.size);
        EXPECT_GT (e.size, 0);
        EXPECT_EQ (e.data[e.size], 0) << "the byte after the last counted byte is zero";
    }
}

TEST (Resources, UnknownNamesYieldNothing)
{
    // The misses are null, empty, the source file name instead of the lookup name, two case
    // changes, a dropped last letter, a trailing space and non-ASCII text. Lookup must be exact
    // and case-sensitive.
    const char* const misses[] = { nullptr, "", "Vinyl Noise.wav", "vinyl_noise_wav", "VINYL_NOISE_WAV", "Vinyl_Noise_wa",
                                   "Vinyl_Noise_wav ", "\xc3\xa9t\xc3\xa9", "WebViewBundle.zip" };
    for (const char* name : misses)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        // Size starts non-zero so the check below proves that a miss resets it to 0.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (Resources, NoiseRecordingsHaveTheFixedWavLayout)
{
    struct Expected
    {
        const char* data;
        int size;
        uint32_t frames;
    };
    const Expected recordings[] = {
        { BinaryData::Cassette_Noise_wav, BinaryData::Cassette_Noise_wavSize, 564481 },
        { BinaryData::Digital_Sampler_Noise_wav, BinaryData::Digital_Sampler_Noise_wavSize, 1005031 },
        { BinaryData::Reel_To_Reel_Noise_wav, BinaryData::Reel_To_Reel_Noise_wavSize, 1837167 },
        { BinaryData::VHS_Noise_wav, BinaryData::VHS_Noise_wavSize, 694583 },
        { BinaryData::Vinyl_Noise_wav, BinaryData::Vinyl_Noise_wavSize, 469816 },
    };
    for (const auto& r : recordings)
    {
        const char* p = r.data;
        // Every recording has the same 80-byte header before its samples and 4 bytes per frame (2
        // channels of 16 bits). For the vinyl take, 469816 × 4 + 80 = 1879344 bytes.
        ASSERT_EQ ((uint32_t) r.size, r.frames * 4 + 80);
        EXPECT_EQ (std::string (p, 4), "RIFF");
        // The RIFF size counts everything after the 8-byte RIFF tag and size field.
        EXPECT_EQ (le32 (p + 4), (uint32_t) r.size - 8);
        EXPECT_EQ (std::string (p + 8, 4), "WAVE");
        // A 28-byte JUNK chunk sits at offset 12, so with its 8-byte chunk header the fmt chunk
        // starts at 12 + 8 + 28 = 48.
        EXPECT_EQ (std::string (p + 12, 4), "JUNK");
        EXPECT_EQ (le32 (p + 16), 28u);
        EXPECT_EQ (std::string (p + 48, 4), "fmt ");
        EXPECT_EQ (le32 (p + 52), 16u);
        EXPECT_EQ (le16 (p + 56), 1);      // PCM
        EXPECT_EQ (le16 (p + 58), 2);      // channels
        EXPECT_EQ (le32 (p + 60), 44100u); // sample rate
        // The byte rate is 44100 × 4 = 176400. The next two fields are the 4-byte frame size and
        // 16 bits per sample.
        EXPECT_EQ (le32 (p + 64), 176400u);
        EXPECT_EQ (le16 (p + 68), 4);
        EXPECT_EQ (le16 (p + 70), 16);
        EXPECT_EQ (std::string (p + 72, 4), "data");
        // The data chunk holds everything after the 80-byte header.
        EXPECT_EQ (le32 (p + 76), (uint32_t) r.size - 80);
    }
}

TEST (Resources, LogoIsA3000By1500RgbaPng)
{
    const char* p = BinaryData::QuorleAudioLogo_png;
    // ASSERT so that the header reads below are skipped when the fixed eight-byte PNG signature is
    // absent.
    ASSERT_EQ (std::memcmp (p, "\x89PNG\r\n\x1a\n", 8), 0);
    // Offsets 8 to 11 hold the IHDR chunk length, so the chunk type starts at 12, and width and
    // height follow as big-endian words at 16 and 20.
    EXPECT_EQ (std::string (p + 12, 4), "IHDR");
    EXPECT_EQ (be32 (p + 16), 3000u);
    EXPECT_EQ (be32 (p + 20), 1500u);
    EXPECT_EQ ((int) p[24], 8); // bits per channel
    EXPECT_EQ ((int) p[25], 6); // RGBA
    EXPECT_EQ ((int) p[28], 0); // not interlaced

    // Decoding through JUCE as well shows the pixel data is readable, not only the header.
    const auto image = juce::ImageFileFormat::loadFrom (p, (size_t) BinaryData::QuorleAudioLogo_pngSize);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 3000);
    EXPECT_EQ (image.getHeight(), 1500);
    EXPECT_TRUE (image.hasAlphaChannel());
}

TEST (Resources, PageBundleIsAZipWithAnIndexPage)
{
    const char* p = BinaryData::WebViewBundle_zip;
    const int size = BinaryData::WebViewBundle_zipSize;
    ASSERT_GT (size, 22);
    // End of central directory right at the end: no archive comment.
    EXPECT_EQ (le32 (p + size - 22), 0x06054b50u);
    // The last two bytes of the 22-byte record are the comment length. It must be zero for the
    // record to sit exactly 22 bytes from the end.
    EXPECT_EQ (le16 (p + size - 2), 0);

    // With false, the stream reads the embedded bytes in place instead of keeping its own copy.
    juce::MemoryInputStream stream (p, (size_t) size, false);
    juce::ZipFile zip (stream);
    // With false, the name match is case-sensitive.
    const auto* entry = zip.getEntry ("index.html", false);
    ASSERT_NE (entry, nullptr);
    // The returned stream is owned by the caller, so unique_ptr frees it on every exit path,
    // including the ASSERT below.
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (*entry));
    ASSERT_NE (in, nullptr);
    EXPECT_TRUE (in->readEntireStreamAsString().containsIgnoreCase ("<html"));
}
