// Entry point of the real-input tests: an X server of this process's own
// (Xvfb, told to pick a free display number), JUCE's message manager for the
// whole run as in a host, and X errors reported instead of ending the process.
#include "hosting/PluginHost.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Xvfb on a display it chooses; it writes the number to a pipe once it
// accepts connections.
class PrivateXServer
{
public:
    bool start()
    {
        int fds[2] {};

        if (pipe (fds) != 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

        std::string program = TOLP_XVFB;
        std::vector<std::string> args { program, "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        const auto result = posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);

        std::string number;
        char c = 0;

        while (result == 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;

        close (fds[0]);

        if (result != 0 || number.empty())
            return false;

        setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    ~PrivateXServer()
    {
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);
        while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
    }

private:
    pid_t pid = -1;
};

bool onlyListsTests (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--gtest_list_tests") == 0)
            return true;

    return false;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    PrivateXServer server;

    if (! onlyListsTests (argc, argv) && ! server.start())
    {
        std::fprintf (stderr, "could not start an X server (%s); install Xvfb\n", TOLP_XVFB);
        return 1;
    }

    TolpHosting::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
