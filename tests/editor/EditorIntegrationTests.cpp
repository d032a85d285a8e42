// The web view with the real browser under X: the helper starts when the view
// is first shown, the page loads from a zip bundle through the resource
// provider, native functions and slider relays work both ways, foreign
// navigation is refused, and closing leaves no process or descriptor behind.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Editor/BundleResources.h"
#include "Editor/PersistentWebViewState.h"
#include "Editor/UI.h"
#include "support/ChildTestProcess.h"
#include "support/EditorTestEnvironment.h"
#include "support/TestProcessor.h"
#include "HelperPlatform.h"
#include "WebSliderParameterAttachment.h"

#include <cmath>
#include <signal.h>


using namespace editor_test;
using webview::WebBrowserComponent;

namespace
{

// One float parameter in a processor, as the host would see it.
struct OneParameterProcessor : testing_webview::ParameterOnlyProcessor
{
    OneParameterProcessor()
    {
        addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                            juce::NormalisableRange<float> (-24.0f, 24.0f, 0.5f), 0.0f));
    }

    juce::AudioParameterFloat* gain = nullptr;
};

// A window holding a web view on the fixture page, like an editor would.
struct FixtureWindow
{
    explicit FixtureWindow (OneParameterProcessor& processor)
        : bundle (zipFolder (juce::File (TOLP_SOURCE_DIR).getChildFile ("tests/editor/fixture"))),
          bundleStream (bundle, false),
          zip (bundleStream),
          view (WebBrowserComponent::Options()
                    .withKeepPageLoadedWhenBrowserIsHidden()
                    .withBackgroundColour (juce::Colour (25, 25, 25))
                    .withNativeIntegrationEnabled()
                    .withResourceProvider ([this] (const juce::String& path)
                    {
                        requestedPaths.add (path);
                        return BundleResources::serve (&zip, path);
                    })
                    .withOptionsFrom (relay)
                    .withNativeFunction ("browserReady", [this] (const juce::Array<juce::var>&,
                                                                 WebBrowserComponent::NativeFunctionCompletion complete)
                    {
                        ++readyCalls;
                        complete ({});
                    })
                    .withNativeFunction ("echo", [] (const juce::Array<juce::var>& args,
                                                     WebBrowserComponent::NativeFunctionCompletion complete)
                    {
                        complete (args.isEmpty() ? juce::var() : args[0]);
                    })),
          attachment (*processor.gain, relay, nullptr)
    {
        window.setSize (640, 480);
        view.setBounds (window.getLocalBounds());
        window.addAndMakeVisible (view);
        view.goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    void show()
    {
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    juce::MemoryBlock bundle;
    juce::MemoryInputStream bundleStream;
    juce::ZipFile zip;
    webview::WebSliderRelay relay { "gain" };
    juce::StringArray requestedPaths;
    int readyCalls = 0;
    juce::Component window;
    WebBrowserComponent view;
    webview::WebSliderParameterAttachment attachment;
};

struct EditorWithBrowser : ::testing::Test
{
    void SetUp() override
    {
        if (! webview::isDisplayAvailable())
            GTEST_SKIP() << "no X display";

        ASSERT_TRUE (webview::getHelperExecutable().existsAsFile()) << webview::getHelperExecutable().getFullPathName();
    }

    OneParameterProcessor processor;
};

TEST_F (EditorWithBrowser, PageLoadsFromTheBundleAndValuesTravelBothWays)
{
    FixtureWindow fixture (processor);
    fixture.show();

    ASSERT_TRUE (pumpUntil ([&] { return fixture.readyCalls > 0; }, 60000)) << "browserReady never arrived";
    ASSERT_TRUE (waitForPage (fixture.view, "window.fixture.ready", 5000));
    EXPECT_TRUE (fixture.requestedPaths.contains ("/"));
    EXPECT_TRUE (fixture.requestedPaths.contains ("/assets/app.js"));

    // Start-up data and the relay's initial update reached the page.
    EXPECT_EQ (evaluate (fixture.view, "window.fixture.platform").value_or ("").toString(), "linux");
    ASSERT_TRUE (waitForPage (fixture.view, "window.fixture.properties.gain !== undefined", 5000));
    EXPECT_EQ ((int) evaluate (fixture.view, "window.fixture.properties.gain.end").value_or (0), 24);
    EXPECT_EQ ((double) evaluate (fixture.view, "window.fixture.values.gain").value_or (-1), 0.0);
    ASSERT_TRUE (waitForPage (fixture.view, "window.fixture.styleLength > 0", 5000));

    // Page to parameter.
    evaluate (fixture.view, "window.fixture.setValue('gain', 7.5); true");
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (processor.gain->get() - 7.5f) < 1e-4f; }, 5000));

    // Parameter to page.
    processor.gain->setValueNotifyingHost (processor.gain->convertTo0to1 (-12.0f));
    EXPECT_TRUE (waitForPage (fixture.view, "window.fixture.values.gain === -12", 5000));

    // A native function's result comes back through its promise, text intact.
    const juce::String awkward ("quote \" backslash \\ newline \n separator \u2028 end");
    evaluate (fixture.view, "window.fixture.call('echo', " + juce::JSON::toString (awkward) + "); true");
    ASSERT_TRUE (waitForPage (fixture.view, "window.fixture.results.length === 1", 5000));
    EXPECT_EQ (evaluate (fixture.view, "window.fixture.results[0]").value_or ("").toString(), awkward);
}

TEST_F (EditorWithBrowser, ThePageCannotNavigateAwayFromTheResourceRoot)
{
    FixtureWindow fixture (processor);
    fixture.show();
    ASSERT_TRUE (pumpUntil ([&] { return fixture.readyCalls > 0; }, 60000));

    for (const auto* target : { "https://example.com/", "file:///etc/hostname", "about:blank" })
    {
        evaluate (fixture.view, juce::String ("window.location.href = '") + target + "'; true");
        pumpFor (300);
        EXPECT_EQ (evaluate (fixture.view, "window.location.href").value_or ("").toString(), "juce://juce.backend/") << target;
    }

    evaluate (fixture.view, "window.open('https://example.com/'); true");
    pumpFor (300);

    // Still the same page, still talking.
    EXPECT_EQ (fixture.readyCalls, 1);
    EXPECT_TRUE (waitForPage (fixture.view, "window.fixture.ready", 2000));

    // A missing file is a failed request, not an empty success.
    evaluate (fixture.view, "fetch('/missing.js').then(r => window.missing = r.status, () => window.missing = 'failed'); true");
    ASSERT_TRUE (waitForPage (fixture.view, "window.missing !== undefined", 5000));
    EXPECT_EQ (evaluate (fixture.view, "window.missing").value_or ("").toString(), "failed");
}

TEST_F (EditorWithBrowser, AViewNeverShownStartsNoProcess)
{
    const auto before = helperProcesses();
    {
        FixtureWindow fixture (processor);
        pumpFor (300);
        EXPECT_EQ (helperProcesses(), before);
        EXPECT_FALSE (evaluate (fixture.view, "1", 100).has_value());
    }
    EXPECT_EQ (helperProcesses(), before);
}

TEST_F (EditorWithBrowser, OpeningAndClosingRepeatedlyLeavesNothingBehind)
{
    const auto childrenBefore = helperProcesses();
    const auto descriptorsBefore = openDescriptorCount();

    for (int cycle = 0; cycle < 4; ++cycle)
    {
        SCOPED_TRACE (cycle);
        std::set<int> helperTree;
        {
            FixtureWindow fixture (processor);
            fixture.show();
            ASSERT_TRUE (pumpUntil ([&] { return fixture.readyCalls > 0; }, 60000));
            helperTree = helperProcessTree();
            EXPECT_GE (helperTree.size(), 2u); // the helper and WebKit's own processes
        }

        // The helper leaves when the view goes; WebKit's processes follow it.
        EXPECT_TRUE (waitUntilGone (helperTree, 5000));
        EXPECT_EQ (helperProcesses(), childrenBefore);
    }

    EXPECT_EQ (openDescriptorCount(), descriptorsBefore);
}

TEST_F (EditorWithBrowser, ADeadHelperNeverTakesTheHostDownAndItsPlaceSaysThePageStopped)
{
    FixtureWindow fixture (processor);
    fixture.show();
    ASSERT_TRUE (pumpUntil ([&] { return fixture.readyCalls > 0; }, 60000));

    const auto helpers = helperProcesses();
    ASSERT_EQ (helpers.size(), 1u);
    kill (*helpers.begin(), SIGKILL);

    // Keep talking to it: writes to a dead helper must not raise SIGPIPE.
    for (int i = 0; i < 50; ++i)
    {
        processor.gain->setValueNotifyingHost ((float) (i % 10) / 10.0f);
        fixture.view.evaluateJavascript ("1", nullptr);
        pumpFor (5);
    }

    EXPECT_TRUE (pumpUntil ([&] { return helperProcesses().empty(); }, 5000));
    EXPECT_FALSE (evaluate (fixture.view, "1", 200).has_value());

    // Nothing will show the page again: the view says so in its place (light
    // text on the page's background), as the view of a live page never does.
    const auto image = fixture.view.createComponentSnapshot (fixture.view.getLocalBounds());
    int light = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            light += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;

    EXPECT_GE (light, 50) << "no message in the dead page's place";
}

//==============================================================================
// The plug-in's own editor: P's persistent web view in a UI on the desktop.
struct PluginEditorWithBrowser : EditorWithBrowser
{
    testing_webview::ScopedSettingsFolder settingsFolder;
    juce::MemoryBlock fixtureBundle { zipFolder (juce::File (TOLP_SOURCE_DIR).getChildFile ("tests/editor/fixture")) };
    P plugin;

    void TearDown() override { P::PersistentWebViewState::setBundleForTesting (nullptr, 0); }

    static std::unique_ptr<UI> openEditor (P& p)
    {
        std::unique_ptr<UI> editor (dynamic_cast<UI*> (p.createEditor()));
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        return editor;
    }
};

TEST_F (PluginEditorWithBrowser, EditorShowsThePageAndBindsTheParameters)
{
    P::PersistentWebViewState::setBundleForTesting (fixtureBundle.getData(), fixtureBundle.getSize());
    const auto before = helperProcesses();

    for (int cycle = 0; cycle < 3; ++cycle)
    {
        SCOPED_TRACE (cycle);
        std::set<int> helperTree;
        {
            auto editor = openEditor (plugin);
            ASSERT_TRUE (pumpUntil ([&] { return editor->isPageReady(); }, 60000)) << "browserReady never arrived";
            auto& view = *editor->getWebView();
            helperTree = helperProcessTree();

            ASSERT_TRUE (waitForPage (view, "Object.keys(window.fixture.properties).length === 7", 5000));
            EXPECT_EQ (evaluate (view, "Object.keys(window.fixture.values).sort().join()").value_or ("").toString(),
                       "bake,highCut,lowCut,mode,modulation,noise,noiseMode");

            // Page to parameter, and parameter to page.
            evaluate (view, "window.fixture.setValue('mode', " + juce::String (cycle + 1) + "); true");
            EXPECT_TRUE (pumpUntil ([&] { return (int) plugin.getValueTreeState().getRawParameterValue ("mode")->load() == cycle + 1; }, 5000));

            auto* noise = plugin.getValueTreeState().getParameter ("noise");
            noise->setValueNotifyingHost (noise->convertTo0to1 (42.0f));
            EXPECT_TRUE (waitForPage (view, "Math.abs(window.fixture.values.noise - 42) < 0.01", 5000));

            // A key from the page is answered whatever becomes of it.
            evaluate (view, "window.fixture.call('passKeyEvent', 70, false, 4); true");
            EXPECT_TRUE (waitForPage (view, "window.fixture.results.length === 1 && window.fixture.results[0].Success === 'Key forwarded'", 5000));
        }

        EXPECT_EQ (plugin.getWebViewState(), nullptr);
        EXPECT_TRUE (waitUntilGone (helperTree, 5000));
        EXPECT_EQ (helperProcesses(), before);
    }
}

TEST_F (PluginEditorWithBrowser, TheEmbeddedBundleIsServed)
{
    auto editor = openEditor (plugin);
    auto& view = *editor->getWebView();
    EXPECT_TRUE (waitForPage (view, "document.readyState === 'complete' && document.body !== null && typeof window.__JUCE__.backend === 'object'", 60000));
    EXPECT_EQ (evaluate (view, "window.location.href").value_or ("").toString(), "juce://juce.backend/");

    // The editor page (a bundle with its script and assets, not a stand-in)
    // reports that it is ready through its frontend library.
    if (plugin.getWebViewState()->bundleZip->getNumEntries() > 1)
    {
        EXPECT_TRUE (pumpUntil ([&] { return editor->isPageReady(); }, 60000)) << "the page never called browserReady";
    }
}

TEST_F (PluginEditorWithBrowser, AnEditorNeverShownStartsNoProcess)
{
    const auto before = helperProcesses();

    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
        pumpFor (100);
        EXPECT_EQ (helperProcesses(), before);
    }

    EXPECT_EQ (plugin.getWebViewState(), nullptr);
}

//==============================================================================
// Without a display the editor shows nothing and the plug-in keeps working.
// The check runs in a child process of this test program whose DISPLAY is
// empty or unreachable.
int runThisTestWithDisplay (const char* display)
{
    return child_test::run ("EditorWithoutDisplay.DISABLED_EditorShowsNothingAndThePluginKeepsWorking",
                            { { "DISPLAY", display } });
}

TEST (EditorWithoutDisplay, EmptyOrUnreachableDisplayNeitherCrashesNorStartsAHelper)
{
    EXPECT_EQ (runThisTestWithDisplay (""), 0);
    EXPECT_EQ (runThisTestWithDisplay (":987"), 0);
}

// Runs only as the child of the test above.
TEST (EditorWithoutDisplay, DISABLED_EditorShowsNothingAndThePluginKeepsWorking)
{
    ASSERT_FALSE (webview::isDisplayAvailable());
    testing_webview::ScopedSettingsFolder settingsFolder;
    P plugin;
    plugin.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
        editor->setVisible (true);
        pumpFor (50);
        EXPECT_TRUE (helperProcesses().empty());

        buffer.clear();
        buffer.setSample (0, 0, 0.5f);
        plugin.processBlock (buffer, midi);
        EXPECT_TRUE (std::isfinite (buffer.getSample (0, 0)));
    }

    EXPECT_EQ (plugin.getWebViewState(), nullptr);
}

} // namespace
