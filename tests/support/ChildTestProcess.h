#pragma once

// Runs one test of this test program in a child process, for checks that
// need a process of their own: a different environment, or watching the
// process end.

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace child_test
{

// Runs the named test (a disabled one too) with these environment variables
// set or replaced. Returns its exit status, 128 + the signal that ended it,
// or -1 when it could not be started.
inline int run (const std::string& testName, const std::map<std::string, std::string>& environmentChanges)
{
    std::vector<std::string> environment;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);

        if (environmentChanges.count (entry.substr (0, entry.find ('='))) == 0)
            environment.push_back (entry);
    }

    for (const auto& [name, value] : environmentChanges)
        environment.push_back (name + "=" + value);

    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = "--gtest_filter=" + testName;
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { program.data(), filter.data(), alsoDisabled.data(), nullptr };

    pid_t pid = -1;

    if (posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

} // namespace child_test
