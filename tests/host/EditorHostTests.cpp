// The editor as a VST3 host meets it: the host builds editors it never shows
// (no helper process), and an editor shown in a host window starts the
// web-view helper from inside the bundle and stops it again when closed.
#include "hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace juce
{
// JUCE's own step of its Linux message loop (declared in its messaging code).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
const juce::File bundle (TOLP_VST3_PATH);

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

// The web-view helpers running as children of this host process.
std::set<int> helperProcesses()
{
    std::set<int> result;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;

            if (pid <= 0 || ! std::getline (stat, line))
                continue;

            const auto open = line.find ('(');
            const auto close = line.rfind (')');
            char state = 0;
            int parent = 0;

            if (open != std::string::npos && close != std::string::npos
                && line.compare (open + 1, close - open - 1, "TOLPWebViewHelp") == 0
                && std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2
                && parent == getpid() && state != 'Z')
                result.insert (pid);
        }

        closedir (dir);
    }

    return result;
}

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
