#pragma once

// For tests and benchmarks that run the web-view helper: pumping JUCE's
// message loop on this thread, and watching the helper processes.

#include <juce_events/juce_events.h>

#include <cstdio>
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

// How long a wait for something that must happen may last before the test
// calls it a hang. It only turns a hang into a failure: it is far above what a
// slow run on a loaded machine takes.
constexpr int hangTimeoutMs = 180000;

// How long a wait that follows progress lets nothing move before it fails.
constexpr int stallTimeoutMs = 30000;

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

// Runs the message loop until done(). Fails when progress() (a measure of the
// work that leads to done: frames drawn, processor time used) has stayed the
// same for stallMs, or after hangTimeoutMs in all; a slow machine that keeps
// working never fails it.
inline bool pumpWhileProgressing (const std::function<bool()>& done, const std::function<long long()>& progress,
                                  int stallMs = stallTimeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    auto lastProgress = progress();
    auto lastChange = start, lastLook = start;

    while (! done())
    {
        const auto now = juce::Time::getMillisecondCounter();

        // Progress is looked at a few times a second: reading it may be costly.
        if (now - lastLook >= 200)
        {
            lastLook = now;

            if (const auto p = progress(); p != lastProgress)
            {
                lastProgress = p;
                lastChange = now;
            }
        }

        if (now - lastChange > (juce::uint32) stallMs || now - start > (juce::uint32) hangTimeoutMs)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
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

// Processor time a running process has used, in clock ticks (0 for none).
inline long long cpuTicks (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (pid <= 0 || ! std::getline (stat, line))
        return 0;

    const auto close = line.rfind (')');
    long long user = 0, system = 0;

    if (close == std::string::npos
        || std::sscanf (line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &user, &system) != 2)
        return 0;

    return user + system;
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

// Processor time used by the helpers and every process below them (the page's
// web process draws, so this grows while a page loads, draws or answers).
inline long long helperCpuTicks()
{
    long long total = 0;

    for (auto pid : helperProcessTree())
        total += cpuTicks (pid);

    return total;
}

// Runs the message loop until done(), while the helpers and their processes
// keep working (see pumpWhileProgressing).
inline bool pumpWhileHelpersWork (const std::function<bool()>& done)
{
    return pumpWhileProgressing (done, helperCpuTicks);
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
