// The real editor page in a host's window, drawn at a fixed page time and
// compared with reference images (each size in a child process on an X
// server of its own): what the user sees must not change when
// the way the scene is drawn changes. The page's clock is frozen by a script
// that runs before the page's own; every capture, its reference and the
// difference are written under the build's test-artefacts/editor-look. The
// references were taken with the page drawing the whole scene, multisampled,
// in every frame.
//
// TOLP_UPDATE_LOOK_REFERENCES=1 writes the captures as the new references.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "BinaryData.h"
#include "Editor/PersistentWebViewState.h"
#include "Editor/UI.h"
#include "support/ChildTestProcess.h"
#include "support/EditorTestEnvironment.h"
#include "support/PrivateXServer.h"
#include "HelperPlatform.h"
#include "input/RealInput.h"

#include <algorithm>
#include <cmath>

using namespace editor_test;

namespace
{

// The embedded page bundle with the frozen clock (the page tests' script,
// which also moves time on) put in front of the page's scripts.
juce::MemoryBlock bundleWithFrozenClock()
{
    const auto frozenClock = juce::File (TOLP_SOURCE_DIR).getChildFile ("Page/tests/browser/frozen-clock.js").loadFileAsString();

    if (frozenClock.isEmpty())
        return {};

    juce::MemoryInputStream embedded (BinaryData::WebViewBundle_zip, (size_t) BinaryData::WebViewBundle_zipSize, false);
    juce::ZipFile zip (embedded);
    juce::ZipFile::Builder builder;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));

        if (entry->filename.endsWithChar ('/') || stream == nullptr)
            continue;

        auto content = stream->readEntireStreamAsString();

        if (entry->filename == "index.html")
            content = content.replace ("<head>", "<head><script>" + frozenClock + "</script>");
        else
        {
            stream.reset (zip.createStreamForEntry (i));
            juce::MemoryBlock bytes;
            stream->readIntoMemoryBlock (bytes);
            builder.addEntry (new juce::MemoryInputStream (bytes, true), 0, entry->filename, entry->fileTime);
            continue;
        }

        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 0,
                          entry->filename, entry->fileTime);
    }

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

juce::Image toImage (const std::vector<real_input::Rgb>& captured, int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, true);

    if (captured.size() != (size_t) (width * height))
        return image;

    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto& p = captured[(size_t) (y * width + x)];
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) p.r, (juce::uint8) p.g, (juce::uint8) p.b));
        }

    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// How far two pictures of the same size are apart, per colour channel in
// 8-bit levels. Smoothing outlines another way moves single pixels along
// edges, sometimes by many levels; what a person sees as a change is wider:
// a part missing, moved or recoloured shifts the average of a 5 x 5 patch.
struct Difference
{
    double meanLevels = 0;        // over all pixels and channels
    double shareAbove24 = 0;      // pixels with any channel more than 24 levels apart
    double shareAbove64 = 0;      // ... more than 64 levels apart
    int patchMax = 0;             // largest difference of a 5 x 5 patch's averages
    juce::Image picture;          // the difference, amplified four times
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    const int w = a.getWidth(), h = a.getHeight();
    d.picture = juce::Image (juce::Image::RGB, w, h, true);
    std::vector<int> delta ((size_t) (w * h * 3));
    double sum = 0;
    int above24 = 0, above64 = 0;

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto ca = a.getPixelAt (x, y), cb = b.getPixelAt (x, y);
            const int dr = (int) ca.getRed() - cb.getRed(), dg = (int) ca.getGreen() - cb.getGreen(),
                      db = (int) ca.getBlue() - cb.getBlue();
            auto* out = delta.data() + 3 * (y * w + x);
            out[0] = dr; out[1] = dg; out[2] = db;
            const int largest = std::max ({ std::abs (dr), std::abs (dg), std::abs (db) });
            sum += std::abs (dr) + std::abs (dg) + std::abs (db);
            above24 += largest > 24 ? 1 : 0;
            above64 += largest > 64 ? 1 : 0;
            const auto shown = (juce::uint8) std::min (255, 4 * largest);
            d.picture.setPixelAt (x, y, juce::Colour (shown, shown, shown));
        }

    for (int y = 2; y + 2 < h; ++y)
        for (int x = 2; x + 2 < w; ++x)
            for (int c = 0; c < 3; ++c)
            {
                int total = 0;

                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        total += delta[(size_t) (3 * ((y + dy) * w + x + dx) + c)];

                d.patchMax = std::max (d.patchMax, (int) std::lround (std::abs (total) / 25.0));
            }

    d.meanLevels = sum / (3.0 * w * h);
    d.shareAbove24 = (double) above24 / (w * h);
    d.shareAbove64 = (double) above64 / (w * h);
    return d;
}

struct LookCase
{
    int width, height;
};

// In a child process on an X server of its own (the other editor tests put
// their windows on the shared display, over this one): the editor at the size
// in TOLP_LOOK_SIZE ("726x600"), captured as the X server shows it and compared.
TEST (EditorLookOnItsOwnDisplay, DISABLED_CaptureAndCompare)
{
    const auto size = juce::SystemStats::getEnvironmentVariable ("TOLP_LOOK_SIZE", {});
    const int width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
    const int height = size.fromFirstOccurrenceOf ("x", false, false).getIntValue();
    ASSERT_GT (width, 0);
    ASSERT_GT (height, 0);
    ASSERT_TRUE (webview::isDisplayAvailable());

    const auto name = "editor-" + size + ".png";
    const auto reference = juce::File (TOLP_SOURCE_DIR).getChildFile ("tests/editor/look").getChildFile (name);
    const auto artefacts = juce::File (TOLP_BINARY_DIR).getChildFile ("test-artefacts/editor-look");

    testing_webview::ScopedSettingsFolder settings;
    const auto bundle = bundleWithFrozenClock();
    ASSERT_FALSE (bundle.isEmpty()) << "the page tests' frozen-clock.js is missing";
    P::PersistentWebViewState::setBundleForTesting (bundle.getData(), bundle.getSize());

    real_input::Connection x;
    ASSERT_TRUE (x.isOpen());
    const real_input::ClientWindow host (x, 0, 0, width, height);
    P plugin;
    std::unique_ptr<UI> editor (dynamic_cast<UI*> (plugin.createEditor()));
    editor->setSize (width, height);
    editor->addToDesktop (0, (void*) host.handle());
    editor->setVisible (true);

    ASSERT_TRUE (pumpWhileHelpersWork ([&] { return editor->isPageReady(); })) << "the page never became ready";
    auto& view = *editor->getWebView();

    // The per-frame easings settle while time stands still; then the clock moves
    // on by a fixed step, so clouds, plants, the owl and the sky have moved.
    ASSERT_TRUE (waitForFrames (view, 60));
    ASSERT_TRUE (evaluate (view, "window.__testClock.advance (2500), true").has_value());
    ASSERT_TRUE (waitForFrames (view, 20));

    const auto captured = toImage (x.capture (host.left(), host.top(), width, height), width, height);
    editor.reset();
    P::PersistentWebViewState::setBundleForTesting (nullptr, 0);
    ASSERT_TRUE (writePng (captured, artefacts.getChildFile (name)));

    if (juce::SystemStats::getEnvironmentVariable ("TOLP_UPDATE_LOOK_REFERENCES", {}).isNotEmpty())
    {
        ASSERT_TRUE (writePng (captured, reference));
        GTEST_SKIP() << "wrote " << reference.getFullPathName();
    }

    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    ASSERT_TRUE (expected.isValid()) << "no reference image " << reference.getFullPathName();
    ASSERT_EQ (expected.getWidth(), width);
    ASSERT_EQ (expected.getHeight(), height);
    writePng (expected, artefacts.getChildFile ("reference-" + name));

    const auto difference = compare (captured, expected);
    writePng (difference.picture, artefacts.getChildFile ("difference-" + name));
    std::printf ("%s: mean %.3f levels, %.3f %% of pixels over 24, %.3f %% over 64, largest 5x5 average %d\n",
                 name.toRawUTF8(), difference.meanLevels, 100 * difference.shareAbove24, 100 * difference.shareAbove64,
                 difference.patchMax);

    EXPECT_LT (difference.meanLevels, 1.0);
    EXPECT_LT (difference.shareAbove24, 0.02);
    EXPECT_LT (difference.shareAbove64, 0.003);
    EXPECT_LE (difference.patchMax, 48);
}

class EditorLook : public ::testing::TestWithParam<LookCase> {};

TEST_P (EditorLook, TheSceneAtAFixedPageTimeLooksAsInItsReference)
{
    test_support::PrivateXServer server (TOLP_XVFB);
    ASSERT_TRUE (server.start()) << "could not start an X server (" << TOLP_XVFB << "); install Xvfb";

    const auto size = std::to_string (GetParam().width) + "x" + std::to_string (GetParam().height);
    EXPECT_EQ (child_test::run ("EditorLookOnItsOwnDisplay.DISABLED_CaptureAndCompare",
                                { { "DISPLAY", server.display() }, { "TOLP_LOOK_SIZE", size } }), 0);
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorLook, ::testing::Values (LookCase { 726, 600 }, LookCase { 968, 800 }),
                          [] (const auto& testCase) { return std::to_string (testCase.param.width) + "x" + std::to_string (testCase.param.height); });

} // namespace
