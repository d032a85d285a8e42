// The editor as a VST3 host meets it: the host builds editors it never shows
// (no helper process), and an editor shown in a host window starts the
// web-view helper from inside the bundle and stops it again when closed.
#include "hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ProcessWatch.h"

using process_watch::helperProcesses;
using process_watch::pumpUntil;

namespace
{
const juce::File bundle (TOLP_VST3_PATH);

bool hasDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}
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
