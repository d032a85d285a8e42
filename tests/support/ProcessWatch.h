#pragma once

// For tests and benchmarks that run the web-view helper: pumping JUCE's
// message loop on this thread, and watching the helper processes.

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>

namespace juce
{
// JUCE's own step of its Linux message loop (declared in its messaging code).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace process_watch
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

// The name and parent of a running process (false for none or a zombie).
inline bool readProcess (int pid, std::string& name, int& parent)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (pid <= 0 || ! std::getline (stat, line))
        return false;

    const auto open = line.find ('(');
    const auto close = line.rfind (')');
    char state = 0;

    if (open == std::string::npos || close == std::string::npos
        || std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z')
        return false;

    name = line.substr (open + 1, close - open - 1);
    return true;
}

// Running processes whose parent is pid.
inline std::set<int> childrenOf (int pid)
{
    std::set<int> result;

    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int candidate = std::atoi (entry->d_name);
            std::string name;
            int parent = 0;

            if (readProcess (candidate, name, parent) && parent == pid)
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
        std::string name;
        int parent = 0;

        if (readProcess (pid, name, parent) && name.rfind ("TOLPWebViewHelp", 0) == 0)
            result.insert (pid);
    }

    return result;
}

// The helpers and every process below them.
inline std::set<int> helperProcessTree()
{
    std::set<int> result;
    std::function<void (int)> addBelow = [&] (int pid)
    {
        for (auto child : childrenOf (pid))
        {
            result.insert (child);
            addBelow (child);
        }
    };

    for (auto helper : helperProcesses())
    {
        result.insert (helper);
        addBelow (helper);
    }

    return result;
}

inline bool isRunning (int pid)
{
    std::string name;
    int parent = 0;
    return readProcess (pid, name, parent);
}

// Waits until none of the processes runs any more.
inline bool waitUntilGone (const std::set<int>& pids, int timeoutMs)
{
    return pumpUntil ([&]
    {
        for (auto pid : pids)
            if (isRunning (pid))
                return false;

        return true;
    }, timeoutMs);
}

} // namespace process_watch
