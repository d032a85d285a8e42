#pragma once

// Helpers for tests that run the real browser: pumping JUCE's message loop,
// running scripts in the page, finding the helper process and its children.

#include "WebView/WebBrowserComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <unistd.h>

namespace juce
{
// JUCE's own step of its Linux message loop (declared in its messaging code).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace editor_test
{

// Runs the message loop until done() or the time is up; returns done().
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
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

inline void pumpFor (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

// Runs a script in the page and waits for its value.
inline std::optional<juce::var> evaluate (webview::WebBrowserComponent& view, const juce::String& script,
                                          int timeoutMs = 5000)
{
    struct Outcome { bool done = false; webview::EvaluationResult result; };
    auto outcome = std::make_shared<Outcome>();
    view.evaluateJavascript (script, [outcome] (const webview::EvaluationResult& r)
    {
        outcome->result = r;
        outcome->done = true;
    });

    if (! pumpUntil ([&] { return outcome->done; }, timeoutMs) || ! outcome->result.ok)
        return std::nullopt;

    return outcome->result.result;
}

// Waits until the script's value is true.
inline bool waitForPage (webview::WebBrowserComponent& view, const juce::String& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto v = evaluate (view, "(" + condition + ") === true", 2000); v.has_value() && (bool) *v)
            return true;

        pumpFor (20);
    }

    return false;
}

// Processes whose parent is pid.
inline std::set<int> childrenOf (int pid)
{
    std::set<int> result;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int candidate = std::atoi (entry->d_name);

            if (candidate <= 0)
                continue;

            std::ifstream stat ("/proc/" + std::to_string (candidate) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto close = line.rfind (')');

            if (close == std::string::npos)
                continue;

            char state = 0;
            int parent = 0;

            if (std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid && state != 'Z')
                result.insert (candidate);
        }

        closedir (dir);
    }

    return result;
}

// The web-view helpers this process started (JUCE itself may run short-lived
// children of its own, such as a settings query).
inline std::set<int> helperProcesses()
{
    std::set<int> result;

    for (auto pid : childrenOf (getpid()))
    {
        std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
        std::string name;
        std::getline (comm, name);

        if (name.rfind ("TOLPWebViewHelp", 0) == 0)
            result.insert (pid);
    }

    return result;
}

// The helper and every process below it.
inline std::set<int> processTreeBelow (int pid)
{
    std::set<int> result;

    for (auto child : pid == getpid() ? helperProcesses() : childrenOf (pid))
    {
        result.insert (child);

        for (auto grandChild : processTreeBelow (child))
            result.insert (grandChild);
    }

    return result;
}

inline bool isRunning (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (! std::getline (stat, line))
        return false;

    const auto close = line.rfind (')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

inline int openDescriptorCount()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/fd"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

// A zip of the files under a folder, entry names relative to it.
inline juce::MemoryBlock zipFolder (const juce::File& folder)
{
    juce::ZipFile::Builder builder;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        builder.addFile (file, 9, file.getRelativePathFrom (folder));

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

} // namespace editor_test
