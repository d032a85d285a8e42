// Closing the editor while a window embedding still has work queued. Both
// sides of a plug-in window embed one: the plug-in embeds the page's window,
// and the host embeds the plug-in's. For each ConfigureNotify of the embedded
// window, the embedding queues a call on its message thread, and a host may
// close the editor before that call runs. The call then runs after the editor
// (and the embedding) is gone: in the plug-in, on its own message thread or on
// the host's once an editor opens again; in the host, on its message thread.
//
// The test makes that order certain instead of waiting for it to happen: it
// sends configure events to both embedded windows, lets the plug-in and the
// host read their X events (and nothing else), and closes the editor at once,
// while an audio thread keeps processing. Run as a sanitizer build of the host
// and the plug-in (.ci/run), a queued call that reaches a deleted component is
// reported on either side.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <gtest/gtest.h>

#include "hosting/PluginHost.h"

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ShownEditor.h"
#include "Vst3TestSupport.h"
#include "support/ProcessWatch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <vector>

using process_watch::helperProcesses;
using process_watch::pumpUntil;

namespace
{
// Processes blocks on a thread of its own, at about the pace of a live stream.
class AudioThread
{
public:
    explicit AudioThread (juce::AudioPluginInstance& pluginIn) : plugin (pluginIn)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    int blocksProcessed() const noexcept { return blocks; }
    bool outputWasFinite() const noexcept { return finite; }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (running)
        {
            for (int i = 0; i < blockSize; ++i, phase += 0.05)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (phase));

            plugin.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    finite = finite && std::isfinite (buffer.getSample (ch, i));

            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    static constexpr int blockSize = 512;
    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread thread;
};

// An X connection of the test's own (through the X library JUCE has loaded).
class XConnection
{
public:
    XConnection() : x (loadedSymbols()), display (x.xOpenDisplay (nullptr)) {}
    ~XConnection()
    {
        if (display != nullptr)
            x.xCloseDisplay (display);
    }

    XConnection (const XConnection&) = delete;
    XConnection& operator= (const XConnection&) = delete;

    ::Display* get() const noexcept { return display; }

    // The window below top that one of these processes made: the page's
    // window, once the plug-in has embedded it. 0 when there is none.
    ::Window findWindowOf (::Window top, const std::set<int>& processes) const
    {
        const auto pidAtom = x.xInternAtom (display, "_NET_WM_PID", False);
        std::vector<::Window> toVisit { top };

        while (! toVisit.empty())
        {
            const auto window = toVisit.back();
            toVisit.pop_back();

            if (window != top && processes.count (processOf (window, pidAtom)) != 0)
                return window;

            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (x.xQueryTree (display, window, &root, &parent, &children, &count) == 0)
                continue;

            toVisit.insert (toVisit.end(), children, children + count);

            if (children != nullptr)
                x.xFree (children);
        }

        return 0;
    }

    // The window the host embeds: the plug-in's window. On the way from the
    // host's window top down to the page's window, it comes right below the
    // host's embedding window, the child of top. 0 when there is none.
    ::Window findPluginWindow (::Window top, ::Window page) const
    {
        std::vector<::Window> path; // from page up to a child of top
        for (auto window = page; window != 0 && window != top; window = parentOf (window))
            path.push_back (window);

        return path.size() >= 2 && parentOf (path.back()) == top ? path[path.size() - 2] : 0;
    }

    // As a window manager or the X server would tell an embedding the window changed.
    void sendConfigureNotifies (::Window window, int count) const
    {
        for (int i = 0; i < count; ++i)
        {
            XEvent event {};
            event.xconfigure.type = ConfigureNotify;
            event.xconfigure.display = display;
            event.xconfigure.event = window;
            event.xconfigure.window = window;
            event.xconfigure.width = 300 + i;
            event.xconfigure.height = 200 + i;
            x.xSendEvent (display, window, False, StructureNotifyMask, &event);
        }

        x.xSync (display, False);
    }

private:
    ::Window parentOf (::Window window) const
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (x.xQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return 0;

        if (children != nullptr)
            x.xFree (children);

        return parent;
    }

    static juce::X11Symbols& loadedSymbols()
    {
        juce::XWindowSystem::getInstance(); // loads the X library
        return *juce::X11Symbols::getInstance();
    }

    int processOf (::Window window, ::Atom pidAtom) const
    {
        ::Atom type = 0;
        int format = 0;
        unsigned long items = 0, remaining = 0;
        unsigned char* data = nullptr;
        int pid = -1;

        if (x.xGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL,
                                  &type, &format, &items, &remaining, &data) == Success
            && format == 32 && items == 1 && data != nullptr)
            pid = (int) *reinterpret_cast<const long*> (data);

        if (data != nullptr)
            x.xFree (data);

        return pid;
    }

    juce::X11Symbols& x;
    ::Display* display = nullptr;
};

// The plug-in's connection to the X server among the descriptors it asked the
// host to watch (the others are socket pairs of its own): -1 when none is.
int findXConnection (const std::vector<int>& descriptors)
{
    for (auto fd : descriptors)
    {
        sockaddr_storage peer {};
        socklen_t length = sizeof (peer);

        if (getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &length) != 0)
            continue;

        // A socket pair's peer has no address; the X server's has one.
        const bool named = peer.ss_family == AF_UNIX ? length > sizeof (sa_family_t)
                                                      : peer.ss_family == AF_INET || peer.ss_family == AF_INET6;
        if (named)
            return fd;
    }

    return -1;
}

bool waitUntilReadable (int fd, int timeoutMs)
{
    pollfd descriptor { fd, POLLIN, 0 };
    return poll (&descriptor, 1, timeoutMs) > 0 && (descriptor.revents & POLLIN) != 0;
}

// Reads and handles what has arrived on one X connection, and nothing else:
// the message queue is not run.
void readXEventsOf (int fd)
{
    for (int round = 0; round < 10 && waitUntilReadable (fd, 0); ++round)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

} // namespace

TEST (EditorClose, CallsQueuedForTheEmbeddedWindowOutliveTheEditorHarmlessly)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no X display";

    // Sanitizer runtimes preloaded for the plug-in's code are not for the
    // helper and WebKit's processes, which inherit this environment.
    unsetenv ("LD_PRELOAD");

    juce::String error;
    auto plugin = TolpHosting::loadVst3 (Vst3Test::bundle(), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    TolpHosting::prepare (*plugin, 48000.0, 512);

    XConnection connection;
    ASSERT_NE (connection.get(), nullptr);

    // The host's own X connection, which its embedding reads from.
    auto* hostDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (hostDisplay, nullptr);
    const auto hostX = juce::X11Symbols::getInstance()->xConnectionNumber (hostDisplay);

    {
        AudioThread audio (*plugin);
        constexpr int racedCloses = 4;

        // One opening more than there are raced closes: opening makes the
        // host's thread the plug-in's message thread again and runs what the
        // previous close left queued, so every raced close has its calls run.
        for (int cycle = 0; cycle <= racedCloses; ++cycle)
        {
            SCOPED_TRACE (cycle);
            const auto hostDescriptors = juce::LinuxEventLoopInternal::getRegisteredFds();
            ShownEditor shown (*plugin);
            ::Window client = 0;

            ASSERT_TRUE (pumpUntil ([&]
            {
                client = connection.findWindowOf ((::Window) shown.hostWindow(), helperProcesses());
                return client != 0;
            }, 60000))
                << "the page's window was never embedded";

            if (cycle == racedCloses)
                break;

            // The descriptors the plug-in asked this host to watch while its editor is open.
            std::vector<int> pluginDescriptors;
            for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
                if (std::find (hostDescriptors.begin(), hostDescriptors.end(), fd) == hostDescriptors.end())
                    pluginDescriptors.push_back (fd);

            const auto pluginX = findXConnection (pluginDescriptors);
            ASSERT_GE (pluginX, 0) << "the plug-in's X connection is not among the descriptors it registered";

            const auto pluginWindow = connection.findPluginWindow ((::Window) shown.hostWindow(), client);
            ASSERT_NE (pluginWindow, 0u) << "the host embeds no window of the plug-in";

            // The plug-in and the host read the events and queue their calls;
            // neither message queue is run before the editor closes.
            connection.sendConfigureNotifies (client, 20);
            connection.sendConfigureNotifies (pluginWindow, 20);
            ASSERT_TRUE (waitUntilReadable (pluginX, 10000)) << "the configure events never reached the plug-in";
            ASSERT_TRUE (waitUntilReadable (hostX, 10000)) << "the configure events never reached the host";
            readXEventsOf (pluginX);
            readXEventsOf (hostX);

            shown.close();
        }

        EXPECT_GT (audio.blocksProcessed(), 0);
        EXPECT_TRUE (audio.outputWasFinite());
    }

    EXPECT_TRUE (pumpUntil ([] { return helperProcesses().empty(); }, 10000)) << "a helper outlived its editor";
}
