#pragma once

// An X server of a test process's own (Xvfb on a display number it picks), so
// that windows, pointer and focus of tests running at the same time cannot
// interfere with one another.

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support
{

class PrivateXServer
{
public:
    explicit PrivateXServer (std::string xvfbProgram) : program (std::move (xvfbProgram)) {}

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    // Starts the server and waits until it accepts connections (it writes its
    // display number to a pipe then).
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

        name = ":" + number;
        return true;
    }

    // The value for DISPLAY, once started.
    const std::string& display() const noexcept { return name; }

    ~PrivateXServer()
    {
        if (pid <= 0)
            return;

        kill (pid, SIGTERM);
        while (waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
    }

private:
    std::string program, name;
    pid_t pid = -1;
};

} // namespace test_support
