// The editor and the persistent web view on the fake browser: attach, detach,
// the ready handshake, take-over by a second editor, and the remembered size.
#include <gtest/gtest.h>

#include "support/EditorTestEnvironment.h"
#include "Editor/PersistentWebViewState.h"
#include "Editor/UI.h"

using testing_webview::FakeWebPlatform;
using testing_webview::ScopedFakePlatforms;

namespace
{

// Fixture with one processor and two bare components standing in for editors. Members are
// destroyed in reverse order, so the editors go first, then the processor, and only then the fake
// platforms and the settings folder. readyA and readyB count the calls to each editor's onReady
// callback.
struct EditorStateMachine : ::testing::Test
{
    testing_webview::ScopedSettingsFolder settingsFolder;
    ScopedFakePlatforms fakes;
    P processor;
    int readyA = 0, readyB = 0;
    juce::Component editorA, editorB;

    // This finds the fake browser behind the processor's current web view. It dereferences
    // getWebViewState(), so it may only be used while a state exists, that is, after an attach and
    // before the holder detaches.
    FakeWebPlatform& page() { return ScopedFakePlatforms::of (processor.getWebViewState()->webView); }

    // The page calls the native browserReady function with no arguments, as a freshly loaded or
    // reloaded page does.
    void pageCallsBrowserReady() { page().pageInvokes ("browserReady", {}, 1); }
    // The page posts a repaintReady event with an empty object as its payload.
    void pageEmitsRepaintReady() { page().pagePosts ("repaintReady", juce::var (new juce::DynamicObject())); }

    // Counts how many of the scripts evaluated on the page are the repaint probe. It is 0 on a
    // fresh page and 1 after a take-over of a page that is already ready.
    int probeScriptsRun()
    {
        int count = 0;

        for (auto& s : page().scripts)
            if (s == P::PersistentWebViewState::repaintProbeScript)
                ++count;

        return count;
    }
};

// A first attach parents the view to editorA and loads the backend root once. No probe runs,
// because nothing has been drawn yet, and onReady waits for the page's own browserReady.
TEST_F (EditorStateMachine, FirstAttachLoadsThePageAndReadyCallsOnReadyOnce)
{
    auto* view = processor.attachWebView (editorA, [this] { ++readyA; });
    auto* state = processor.getWebViewState();

    ASSERT_NE (state, nullptr);
    EXPECT_EQ (view, &state->webView);
    EXPECT_EQ (view->getParentComponent(), &editorA);
    EXPECT_TRUE (view->isVisible());
    EXPECT_EQ (page().urls, std::vector<juce::String> { "juce://juce.backend/" });
    EXPECT_EQ (probeScriptsRun(), 0);
    // The view takes no keyboard focus, neither on its own nor from a click.
    EXPECT_FALSE (view->getWantsKeyboardFocus());
    EXPECT_FALSE (view->getMouseClickGrabsKeyboardFocus());

    EXPECT_EQ (readyA, 0);
    pageCallsBrowserReady();
    EXPECT_EQ (readyA, 1);
    EXPECT_TRUE (state->browserReadySeen);

    // A reload calls it again.
    pageCallsBrowserReady();
    EXPECT_EQ (readyA, 2);
}

// The page already sent browserReady to editorA and will not send it again. So the take-over moves
// the view, runs the probe once, and holds readyB until repaintReady arrives.
TEST_F (EditorStateMachine, TakingOverAReadyPageWaitsForItsRepaint)
{
    processor.attachWebView (editorA, [this] { ++readyA; });
    pageCallsBrowserReady();

    auto* view = processor.attachWebView (editorB, [this] { ++readyB; });
    auto* state = processor.getWebViewState();

    EXPECT_EQ (view->getParentComponent(), &editorB);
    EXPECT_EQ (editorA.getNumChildComponents(), 0);
    EXPECT_TRUE (state->waitingForRepaint);
    EXPECT_EQ (probeScriptsRun(), 1);
    EXPECT_EQ (readyB, 0);

    pageEmitsRepaintReady();
    EXPECT_EQ (readyB, 1);
    EXPECT_FALSE (state->waitingForRepaint);

    // Once the wait has ended, a further repaintReady calls nothing. readyA keeps the single call
    // it got before the take-over.
    pageEmitsRepaintReady();
    EXPECT_EQ (readyB, 1);
    EXPECT_EQ (readyA, 1);
}

// Before browserReady there is nothing to repaint, so no probe runs and a stray repaintReady is
// ignored. The browserReady that follows goes only to the latest editor's callback.
TEST_F (EditorStateMachine, TakingOverALoadingPageWaitsForBrowserReady)
{
    processor.attachWebView (editorA, [this] { ++readyA; });
    processor.attachWebView (editorB, [this] { ++readyB; });

    EXPECT_EQ (probeScriptsRun(), 0);
    EXPECT_FALSE (processor.getWebViewState()->waitingForRepaint);

    pageEmitsRepaintReady();
    EXPECT_EQ (readyB, 0);
    pageCallsBrowserReady();
    EXPECT_EQ (readyA, 0);
    EXPECT_EQ (readyB, 1);
}

// Attaching again to the editor that already holds the view makes it visible again without adding
// a second child. A ready page is still handled like a take-over: one probe, then repaintReady
// calls the new callback.
TEST_F (EditorStateMachine, ReattachingToTheSameEditorShowsTheViewAgain)
{
    auto* view = processor.attachWebView (editorA, [this] { ++readyA; });
    view->setVisible (false);
    pageCallsBrowserReady();

    processor.attachWebView (editorA, [this] { ++readyB; });
    EXPECT_TRUE (view->isVisible());
    EXPECT_EQ (editorA.getNumChildComponents(), 1);
    EXPECT_EQ (probeScriptsRun(), 1);
    pageEmitsRepaintReady();
    EXPECT_EQ (readyB, 1);
    EXPECT_EQ (readyA, 1);
}

// A detach by the holding editor deletes the whole state and removes the view from the editor.
TEST_F (EditorStateMachine, DetachByTheHolderDeletesTheState)
{
    auto* view = processor.attachWebView (editorA, [this] { ++readyA; });
    ASSERT_EQ (editorA.getNumChildComponents(), 1);
    juce::ignoreUnused (view);

    processor.detachWebView (editorA);
    EXPECT_EQ (processor.getWebViewState(), nullptr);
    EXPECT_EQ (editorA.getNumChildComponents(), 0);

    // Nothing attached: detaching again does nothing.
    processor.detachWebView (editorA);
    EXPECT_EQ (processor.getWebViewState(), nullptr);
}

// editorA no longer holds the view, so its detach must not touch the state. B keeps the view, its
// pending repaint wait and its callback. Only B's detach deletes the state.
TEST_F (EditorStateMachine, DetachByAnEditorThatDoesNotHoldThePageLeavesItAlone)
{
    processor.attachWebView (editorA, [this] { ++readyA; });
    pageCallsBrowserReady();
    auto* view = processor.attachWebView (editorB, [this] { ++readyB; });
    auto* state = processor.getWebViewState();

    // The first editor closes after the second took over.
    processor.detachWebView (editorA);

    ASSERT_EQ (processor.getWebViewState(), state);
    EXPECT_EQ (view->getParentComponent(), &editorB);
    EXPECT_TRUE (view->isVisible());
    EXPECT_TRUE (state->waitingForRepaint);
    pageEmitsRepaintReady();
    EXPECT_EQ (readyB, 1);

    processor.detachWebView (editorB);
    EXPECT_EQ (processor.getWebViewState(), nullptr);
}

TEST_F (EditorStateMachine, DestroyingTheStateStopsTheBrowserWhileTheBundleIsStillOpen)
{
    processor.attachWebView (editorA, [this] { ++readyA; });
    auto* state = processor.getWebViewState();
    std::optional<webview::Resource> servedDuringShutdown;
    bool viewStillAnswered = true;

    // The fake calls onDestroy while the browser is being torn down. If the hook never runs,
    // servedDuringShutdown stays empty and the ASSERT below fails.
    page().onDestroy = [&] (FakeWebPlatform& platform)
    {
        // The last moment the browser exists: the bundle must still be open,
        // and the web view already refuses new requests.
        servedDuringShutdown = state->serveBundledResource ("/");
        viewStillAnswered = platform.owner.handleResourceRequest ("/").has_value();
    };

    processor.detachWebView (editorA);
    ASSERT_TRUE (servedDuringShutdown.has_value());
    EXPECT_FALSE (servedDuringShutdown->data.empty());
    EXPECT_FALSE (viewStillAnswered);
}

//==============================================================================
struct EditorWindow : ::testing::Test
{
    // Unlike EditorStateMachine, each test here builds its own processor and real UI editors.
    testing_webview::ScopedSettingsFolder settingsFolder;
    ScopedFakePlatforms fakes;
};

// Each construction of UI creates a state whose view fills the editor. browserReady makes
// isPageReady true, and destroying the editor deletes the state. Three opens must create three
// fake browsers, so a page is never reused.
TEST_F (EditorWindow, OpeningAndClosingBuildsAFreshPageEachTime)
{
    P processor;

    for (int i = 0; i < 3; ++i)
    {
        auto editor = std::make_unique<UI> (processor);
        auto* state = processor.getWebViewState();
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (editor->getWebView(), &state->webView);
        EXPECT_EQ (state->webView.getParentComponent(), editor.get());
        EXPECT_EQ (state->webView.getBounds(), editor->getLocalBounds());
        EXPECT_FALSE (state->browserReadySeen);

        EXPECT_FALSE (editor->isPageReady());
        ScopedFakePlatforms::of (state->webView).pageInvokes ("browserReady", {}, 0);
        EXPECT_TRUE (editor->isPageReady());

        editor.reset();
        EXPECT_EQ (processor.getWebViewState(), nullptr);
    }

    EXPECT_EQ (fakes.created.size(), 3u);
}

// Both the callback and its copy are called after the editor is gone. The test passes as long as
// neither of them crashes.
TEST_F (EditorWindow, OnReadyAfterTheEditorIsGoneDoesNothing)
{
    P processor;
    auto editor = std::make_unique<UI> (processor);
    auto callback = UI::makeOnReadyCallback (*editor);
    auto copy = callback;
    editor.reset();
    callback();
    copy();
    SUCCEED();
}

// With no saved settings the editor opens at 900 by 600. The 1089 by 900 set here must be what the
// next editor opens at.
TEST_F (EditorWindow, OpensAtTheRememberedSizeWithinItsLimits)
{
    {
        P processor;
        UI editor (processor);
        EXPECT_EQ (editor.getWidth(), 900);
        EXPECT_EQ (editor.getHeight(), 600);
        editor.setSize (1089, 900);
    }
    {
        P processor;
        UI editor (processor);
        EXPECT_EQ (editor.getWidth(), 1089);
        EXPECT_EQ (editor.getHeight(), 900);
    }

    // Broken saved values. Zero, junk and negative sizes fall back to the minimum width with its
    // matching height, huge ones clamp to the maximum, and "1200px" still reads as 1200 with the
    // stored height of 700.
    const struct { const char* width; const char* height; int expectedWidth, expectedHeight; } damaged[] = {
        { "0", "0", UI::minimumWidth, UI::heightForWidth (UI::minimumWidth) },
        { "junk", "-40", UI::minimumWidth, UI::heightForWidth (UI::minimumWidth) },
        { "99999", "99999", UI::maximumWidth, UI::heightForWidth (UI::maximumWidth) },
        { "1200px", "700", 1200, 700 },
    };

    for (const auto& d : damaged)
    {
        SCOPED_TRACE (d.width);
        // Makes sure the settings folder exists before the file is written into it.
        settingsFolder.settingsFile().getParentDirectory().createDirectory();
        settingsFolder.settingsFile().replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n")
                                                      + "<VALUE name=\"width\" val=\"" + d.width + "\"/>\n"
                                                      + "<VALUE name=\"height\" val=\"" + d.height + "\"/>\n</PROPERTIES>\n");
        P processor;
        UI editor (processor);
        EXPECT_EQ (editor.getWidth(), d.expectedWidth);
        EXPECT_EQ (editor.getHeight(), d.expectedHeight);
    }
}

// 1.21 is the ratio of the remembered 1089 by 900 above. The constrainer limits the width to the
// same range that UI uses when it restores a saved size.
TEST_F (EditorWindow, UserResizesKeepTheAspectRatio)
{
    P processor;
    UI editor (processor);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.21);
    EXPECT_EQ (constrainer->getMinimumWidth(), UI::minimumWidth);
    EXPECT_EQ (constrainer->getMaximumWidth(), UI::maximumWidth);
    EXPECT_TRUE (editor.isResizable());
}

} // namespace
