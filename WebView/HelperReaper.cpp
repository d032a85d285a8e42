#include "HelperReaper.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/wait.h>

namespace webview
{

namespace
{
    using Clock = std::chrono::steady_clock;

    // A helper leaves on its own about 80 ms after its socket closes.
    constexpr auto gracePeriod = std::chrono::seconds (1);
    constexpr auto pollInterval = std::chrono::milliseconds (5);

    class Reaper
    {
    public:
        ~Reaper()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                stopping = true;
            }

            wake.notify_all();

            if (thread.joinable())
                thread.join();
        }

        void add (pid_t pid)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending.push_back ({ pid, Clock::now() + gracePeriod, false });

            if (! running)
            {
                // The previous thread has finished (it cleared running last).
                if (thread.joinable())
                    thread.join();

                running = true;
                thread = std::thread ([this] { run(); });
            }
        }

    private:
        struct Child
        {
            pid_t pid;
            Clock::time_point deadline;
            bool killed;
        };

        // True once the child is reaped, or is no longer ours to wait for.
        static bool hasLeft (pid_t pid)
        {
            for (;;)
            {
                const auto result = waitpid (pid, nullptr, WNOHANG);

                if (result == 0)
                    return false;

                if (result < 0 && errno == EINTR)
                    continue;

                return true;
            }
        }

        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);

            while (! pending.empty())
            {
                const auto now = Clock::now();

                for (auto it = pending.begin(); it != pending.end();)
                {
                    if (hasLeft (it->pid))
                    {
                        it = pending.erase (it);
                        continue;
                    }

                    // Still an unreaped child of ours, so the id is still its own.
                    if (! it->killed && (stopping || now >= it->deadline))
                    {
                        kill (it->pid, SIGKILL);
                        it->killed = true;
                    }

                    ++it;
                }

                if (! pending.empty())
                    wake.wait_for (lock, pollInterval);
            }

            running = false;
        }

        std::mutex mutex;
        std::condition_variable wake;
        std::vector<Child> pending;
        std::thread thread;
        bool running = false;
        bool stopping = false;
    };

    // Destroyed when the module is unloaded (or the process exits).
    Reaper& reaper()
    {
        static Reaper instance;
        return instance;
    }
}

void reapHelperInBackground (pid_t pid)
{
    if (pid > 0)
        reaper().add (pid);
}

} // namespace webview
