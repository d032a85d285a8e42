#pragma once

// What the web view does when the page's web process ends. Standard library
// only: the helper uses it, and the plug-in shows the same words when the
// helper itself has gone.

#include <chrono>
#include <cstdlib>
#include <deque>

namespace webview
{

// Shown in the editor's place once the page has been given up on.
inline constexpr const char* pageStoppedMessage = "The editor stopped working.\n\nClose it and open it again to restart it.";

// How often the page is loaded again after its web process ended: at most a
// few times within any stretch of the given length. A process that ends now
// and then is replaced every time; one that ends again and again (a page that
// crashes it at once on every load) is given up on, so nothing reloads without
// end.
class ReloadLimit
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int defaultMaxReloads = 3;
    static constexpr Clock::duration defaultWindow = std::chrono::minutes (1);

    explicit ReloadLimit (Clock::duration windowIn = defaultWindow, int maxReloadsIn = defaultMaxReloads)
        : window (windowIn), maxReloads (maxReloadsIn)
    {
    }

    // Asked when a web process ended at `now`: true (and the reload counted)
    // while fewer than the maximum reloads happened within the window before
    // it; false once the limit is reached, and from then on.
    bool allowReload (Clock::time_point now)
    {
        if (exhausted)
            return false;

        while (! recent.empty() && now - recent.front() >= window)
            recent.pop_front();

        if ((int) recent.size() >= maxReloads)
        {
            exhausted = true;
            return false;
        }

        recent.push_back (now);
        return true;
    }

    // The window's length in milliseconds from an environment variable's text
    // (tests shorten or lengthen it); the default for anything else.
    static Clock::duration windowFromText (const char* text)
    {
        if (text == nullptr || *text == 0)
            return defaultWindow;

        char* end = nullptr;
        const auto ms = std::strtoll (text, &end, 10);
        return (*end == 0 && ms > 0) ? Clock::duration (std::chrono::milliseconds (ms)) : defaultWindow;
    }

private:
    Clock::duration window;
    int maxReloads;
    std::deque<Clock::time_point> recent;
    bool exhausted = false;
};

} // namespace webview
