// A page nobody can see draws nothing: whether the host unmaps the window the
// editor lives in (the editor is not told) or the editor itself is hidden, the
// page's animation frames stop, and they start again once it is shown.
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "Editor/PersistentWebViewState.h"
#include "Editor/UI.h"
#include "support/EditorTestEnvironment.h"
#include "HelperPlatform.h"
#include "input/RealInput.h"

#include <functional>

using namespace editor_test;

namespace
{

struct HidingCase
{
    const char* name;
    std::function<void (const real_input::ClientWindow&, UI&, bool visible)> setVisible;
};

class HiddenEditor : public ::testing::TestWithParam<HidingCase>
{
protected:
    void SetUp() override
    {
        if (! webview::isDisplayAvailable())
            GTEST_SKIP() << "no X display";

        bundle = zipFolder (juce::File (TOLP_SOURCE_DIR).getChildFile ("tests/editor/fixture"));
        P::PersistentWebViewState::setBundleForTesting (bundle.getData(), bundle.getSize());
    }

    void TearDown() override
    {
        P::PersistentWebViewState::setBundleForTesting (nullptr, 0);
    }

    // Frames the page draws in about half a second once it counts as hidden.
    static int framesWhileHidden (webview::WebBrowserComponent& view)
    {
        const auto before = framesDrawn (view);
        pumpFor (500);
        return framesDrawn (view) - before;
    }

    testing_webview::ScopedSettingsFolder settings;
    juce::MemoryBlock bundle;
};

TEST_P (HiddenEditor, DrawsNoFramesWhileHiddenAndDrawsAgainWhenShown)
{
    real_input::Connection x;
    ASSERT_TRUE (x.isOpen());
    const real_input::ClientWindow host (x, 0, 0, 640, 529);
    P plugin;
    std::unique_ptr<UI> editor (dynamic_cast<UI*> (plugin.createEditor()));
    editor->setSize (640, 529);
    editor->addToDesktop (0, (void*) host.handle());
    editor->setVisible (true);
    ASSERT_TRUE (pumpWhileHelpersWork ([&] { return editor->isPageReady(); })) << "the page never became ready";
    auto& view = *editor->getWebView();

    ASSERT_TRUE (waitForFrames (view, 5));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        GetParam().setVisible (host, *editor, false);
        EXPECT_TRUE (waitForPage (view, "document.visibilityState === 'hidden'"));
        // A frame already on its way when the page was hidden may still come.
        pumpFor (300);
        EXPECT_EQ (framesWhileHidden (view), 0);

        GetParam().setVisible (host, *editor, true);
        EXPECT_TRUE (waitForPage (view, "document.visibilityState === 'visible'"));
        EXPECT_TRUE (waitForFrames (view, 5)) << "no frames drawn once shown";
    }
}

INSTANTIATE_TEST_SUITE_P (Ways, HiddenEditor, ::testing::Values (
    HidingCase { "HostUnmapsItsWindow", [] (const real_input::ClientWindow& host, UI&, bool visible) { host.setMapped (visible); } },
    HidingCase { "EditorComponentHidden", [] (const real_input::ClientWindow&, UI& editor, bool visible) { editor.setVisible (visible); } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

} // namespace
