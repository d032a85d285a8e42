// The editor as a VST3 host meets it: the host builds editors it never shows
// (no helper process), and an editor shown in a host window starts the
// web-view helper from inside the bundle and stops it again when closed.
#include "hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ShownEditor.h"
#include "support/ChildTestProcess.h"
#include "support/ProcessWatch.h"

#include <csignal>

using process_watch::helperProcesses;
using process_watch::pumpUntil;

namespace
{
const juce::File bundle (TOLP_VST3_PATH);
} // namespace

TEST (EditorHost, EditorsBuiltButNeverShownStartNoHelper)
{
    juce::String error;
    auto plugin = TolpHosting::loadVst3 (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_TRUE (plugin->hasEditor());

    for (int i = 0; i < 3; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
        pumpUntil ([] { return false; }, 100);
        EXPECT_TRUE (helperProcesses().empty());
    }
}

TEST (EditorHost, AShownEditorRunsTheBundledHelperUntilItCloses)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no X display";

    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/TOLPWebViewHelper").existsAsFile());

    juce::String error;
    auto plugin = TolpHosting::loadVst3 (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SCOPED_TRACE (cycle);
        {
            juce::Component window;
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
            ASSERT_NE (editor, nullptr);
            window.setSize (editor->getWidth(), editor->getHeight());
            window.addAndMakeVisible (*editor);
            window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window.setVisible (true);

            EXPECT_TRUE (pumpUntil ([] { return helperProcesses().size() == 1; }, 30000));

            // The host keeps processing while the page runs.
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            TolpHosting::prepare (*plugin, 48000.0, 512);
            for (int block = 0; block < 20; ++block)
            {
                buffer.clear();
                plugin->processBlock (buffer, midi);
                pumpUntil ([] { return false; }, 5);
            }

            window.removeChildComponent (editor.get());
            editor.reset();
        }

        EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 5000));
    }
}

namespace
{
// Opens an editor, waits for its helper, stops the helper as if it hung and
// closes the editor. Returns the helper's process id, or -1.
int closeEditorOverAHungHelper (juce::AudioPluginInstance& plugin)
{
    ShownEditor shown (plugin);

    if (! pumpUntil ([] { return helperProcesses().size() == 1; }, 30000))
        return -1;

    const auto helper = *helperProcesses().begin();
    kill (helper, SIGSTOP);
    shown.close();
    return helper;
}
} // namespace

TEST (EditorHost, ClosingLeavesAHungHelperToBeStoppedElsewhere)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no X display";

    juce::String error;
    auto plugin = TolpHosting::loadVst3 (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto helper = closeEditorOverAHungHelper (*plugin);
    ASSERT_GT (helper, 0);

    // A stopped helper cannot leave by itself: had closing waited for it, it
    // would be gone already.
    EXPECT_TRUE (process_watch::isRunning (helper)) << "closing the editor waited for the helper";
    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 10000)) << "the hung helper was never stopped";
}

// The plug-in module can go while a hung helper still waits to be stopped: the
// host below closes the editor and exits at once. It must exit cleanly, and
// the helper must not be left behind. The host runs as a child process of this
// test, so its exit (and the module's teardown) can be watched.
TEST (EditorHost, AHostThatExitsRightAfterClosingLeavesNoHelperBehind)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no X display";

    const auto pidFile = juce::File::createTempFile ("tolp-helper-pid");
    const auto status = child_test::run ("EditorHost.DISABLED_HostClosesOverAHungHelperAndExits",
                                         { { "TOLP_TEST_HELPER_PID_FILE", pidFile.getFullPathName().toStdString() } });
    const auto helper = pidFile.loadFileAsString().getIntValue();
    pidFile.deleteFile();

    EXPECT_EQ (status, 0) << "the host failed or died (128 + signal)";
    ASSERT_GT (helper, 0);
    EXPECT_TRUE (pumpUntil ([helper] { return ! process_watch::isRunning (helper); }, 5000))
        << "the hung helper outlived its host";

    if (process_watch::isRunning (helper))
        kill (helper, SIGKILL);
}

// Runs only as the child of the test above.
TEST (EditorHost, DISABLED_HostClosesOverAHungHelperAndExits)
{
    juce::String error;
    auto plugin = TolpHosting::loadVst3 (bundle, 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto helper = closeEditorOverAHungHelper (*plugin);
    ASSERT_GT (helper, 0);
    juce::File (std::getenv ("TOLP_TEST_HELPER_PID_FILE")).replaceWithText (juce::String (helper));
}
