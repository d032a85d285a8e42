// Runs the editor's web view in a separate helper process on Linux and embeds the helper's X
// window in the owner component. HelperPlatform starts the helper the first time its owner is
// showing with a peer, passing one end of a Unix socket pair as descriptor 3. From then on it
// exchanges framed messages: it sends start, navigate, evaluate, visibility and resource frames,
// and handles plugWindow, pageMessage, resourceRequest, evaluationResult and clicked frames from
// the event loop's fd callback. A shared AliveFlag lets callbacks still queued after stopHelper
// see that the helper is gone. stopHelper tears everything down and fails pending evaluations;
// when the helper ends on its own, the owner is also told through showPageStopped.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "HelperPlatform.h"

#include "HelperProtocol.h"
#include "HelperReaper.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

// The parent's environment, passed unchanged to the spawned helper.
extern char** environ;

namespace webview
{

namespace
{
    // Built on first use, independent of static initialisation order; an empty File means no
    // override.
    juce::File& helperOverride()
    {
        static juce::File file;
        return file;
    }

    // Keeps the fd callback from reaching a platform that is gone: the event
    // loop may still hold a copy of the callback for the current round.
    struct AliveFlag
    {
        bool alive = true;
    };

    // Tries to start a helper at most once: startAttempted is never reset, so after a failed start
    // or an ended helper, later updates do not start another.
    class HelperPlatform final : public Platform,
                                 private juce::ComponentMovementWatcher
    {
    public:
        // Watching the owner routes its moves, peer changes and visibility changes to update().
        HelperPlatform (WebBrowserComponent& ownerIn, const PlatformStart& startIn)
            : juce::ComponentMovementWatcher (&ownerIn), owner (ownerIn), start (startIn)
        {
        }

        // Stopping here also runs any pending evaluation callbacks with a failure result, during
        // destruction.
        ~HelperPlatform() override
        {
            stopHelper();
        }

        void goToURL (const juce::String& url) override
        {
            // Remembered even with no helper, so startHelper can navigate to it once one is
            // running.
            currentURL = url;

            if (socketFd >= 0)
                send (helper::MessageType::navigate, url.toStdString());
        }

        void evaluateJavascript (const juce::String& script,
                                 std::function<void (const EvaluationResult&)> callback) override
        {
            // With no helper running, the callback gets a failure at once instead of being queued.
            if (socketFd < 0)
            {
                if (callback)
                    callback ({ false, {}, "No page is running" });

                return;
            }

            // Call id 0 means no callback waits. Handed-out ids start at 1, so a result for 0
            // finds nothing in pendingEvaluations.
            std::uint32_t callId = 0;

            if (callback)
            {
                callId = nextCallId++;
                pendingEvaluations[callId] = std::move (callback);
            }

            // Payload: the call id via appendU32, then the script's UTF-8 bytes.
            std::string payload;
            helper::appendU32 (payload, callId);
            payload += script.toStdString();
            send (helper::MessageType::evaluate, payload);
        }

        void ownerShowingOrBoundsChanged() override
        {
            update();
        }

    private:
        // ComponentMovementWatcher
        void componentMovedOrResized (bool, bool) override  { update(); }
        void componentPeerChanged() override                { update(); }
        void componentVisibilityChanged() override          { update(); }
        using juce::ComponentMovementWatcher::componentMovedOrResized;
        using juce::ComponentMovementWatcher::componentVisibilityChanged;

        // Starts the helper once the owner is showing with a peer, keeps the embedded window at
        // the owner's size, and reports visibility changes.
        void update()
        {
            if (socketFd < 0 && ! startAttempted && owner.isShowing() && owner.getPeer() != nullptr)
                startHelper();

            if (embed != nullptr)
                embed->setBounds (owner.getLocalBounds());

            // A hidden editor's page stops drawing (the helper also notices a
            // host unmapping its window, which this side is not told about).
            const bool showing = owner.isShowing();

            // Only changes are sent. helperToldShowing starts true, and a helper is only started
            // while showing, so the first message goes out when the editor is hidden.
            if (socketFd >= 0 && showing != helperToldShowing)
            {
                helperToldShowing = showing;
                // One-byte payload: 1 for showing, 0 for hidden.
                send (helper::MessageType::visibility, std::string (1, showing ? '\1' : '\0'));
            }
        }

        void startHelper()
        {
            // Set first, so a missing display or program or a failed spawn is not retried on every
            // later update.
            startAttempted = true;

            if (! isDisplayAvailable())
                return;

            const auto program = getHelperExecutable();

            if (! program.existsAsFile())
            {
                DBG ("web view helper not found: " << program.getFullPathName());
                return;
            }

            int fds[2] {};

            // SOCK_CLOEXEC keeps both ends out of other processes started from this one; only the
            // child's end is mapped in explicitly below.
            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
                return;

            // The child's end becomes its descriptor 3; dup2 clears close-on-exec
            // there, unless the end already is 3.
            int childEnd = fds[1];

            // The end is moved to descriptor 4 or above, still close-on-exec, so the dup2 below is
            // a real copy onto 3.
            if (childEnd == 3)
            {
                childEnd = fcntl (fds[1], F_DUPFD_CLOEXEC, 4);
                close (fds[1]);
            }

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, childEnd, 3);

            const auto path = program.getFullPathName().toStdString();
            std::string fdArgument = "--socket-fd=3";
            // posix_spawn wants non-const strings; path and fdArgument are locals here, so they
            // outlive the call.
            char* argv[] = { const_cast<char*> (path.c_str()), fdArgument.data(), nullptr };

            pid_t pid = -1;
            const auto result = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy (&actions);
            // The parent closes its copy of the child's end whether or not the spawn worked, so
            // only the helper keeps it.
            close (childEnd);

            if (result != 0)
            {
                close (fds[0]);
                return;
            }

            childPid = pid;
            socketFd = fds[0];

            // A helper that stops reading must not hang the message thread for good.
            timeval timeout { 5, 0 };
            setsockopt (socketFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof (timeout));

            // A fresh flag for each started helper. The lambda holds its own shared copy, so it
            // can still check the flag after this object is gone.
            alive = std::make_shared<AliveFlag>();
            juce::LinuxEventLoop::registerFdCallback (socketFd, [this, flag = alive] (int)
            {
                if (flag->alive)
                    readAvailable();
            });

            // Start payload: three raw bytes for the background's red, green and blue, then the
            // document start script.
            std::string payload;
            payload.push_back ((char) start.backgroundColour.getRed());
            payload.push_back ((char) start.backgroundColour.getGreen());
            payload.push_back ((char) start.backgroundColour.getBlue());
            payload += start.documentStartScript.toStdString();
            send (helper::MessageType::start, payload);

            // Replays a URL that was set before the helper existed.
            if (currentURL.isNotEmpty())
                send (helper::MessageType::navigate, currentURL.toStdString());
        }

        void stopHelper()
        {
            // Cleared first, so an fd callback or queued async call still held by the event loop
            // does nothing.
            if (alive != nullptr)
                alive->alive = false;

            // Unembed before the helper goes, so its window leaves ours cleanly.
            if (embed != nullptr)
            {
                owner.removeChildComponent (embed.get());
                embed.reset();
            }

            if (socketFd >= 0)
            {
                // Unregistered before close, so the event loop never watches a descriptor number
                // that may be reused.
                juce::LinuxEventLoop::unregisterFdCallback (socketFd);
                shutdown (socketFd, SHUT_RDWR);
                close (socketFd);
                socketFd = -1;
            }

            // The helper leaves once its socket is closed; it is waited for elsewhere.
            reapHelperInBackground (childPid);
            childPid = -1;

            // Moved out before the callbacks run, so a callback that calls evaluateJavascript
            // (which now fails at once, as socketFd is -1) never touches a map being iterated.
            auto pending = std::move (pendingEvaluations);
            // A moved-from map is only guaranteed valid, not empty, so it is cleared explicitly.
            pendingEvaluations.clear();

            for (auto& [id, callback] : pending)
                callback ({ false, {}, "The page went away" });
        }

        void send (helper::MessageType type, const std::string& payload)
        {
            // Once a send has failed, every later send on this platform is dropped, since
            // sendFailed is never reset.
            if (socketFd < 0 || sendFailed)
                return;

            const auto frame = helper::encodeFrame (type, payload);
            std::size_t sent = 0;

            while (sent < frame.size())
            {
                // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Partial
                // writes resume from sent, and a send that exceeds SO_SNDTIMEO returns -1, which
                // ends the loop.
                const auto n = ::send (socketFd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);

                if (n > 0)
                {
                    sent += (std::size_t) n;
                    continue;
                }

                if (n < 0 && errno == EINTR)
                    continue;

                // A dead or stuck helper: give up on it, never on the host.
                sendFailed = true;
                // Deferred to the message queue, so teardown happens after the current call has
                // returned (it may be inside startHelper or handleFrame). The flag drops the call
                // if the platform has already stopped.
                juce::MessageManager::callAsync ([flag = alive, this]
                {
                    if (flag->alive)
                        helperEnded();
                });
                return;
            }
        }

        void readAvailable()
        {
            // A false result from receiveAvailable is taken as the helper having ended.
            if (! reader.receiveAvailable (socketFd))
            {
                helperEnded();
                return;
            }

            // A local copy, so the loop stops if the platform is stopped while a frame is handled.
            auto flag = alive;
            helper::Frame frame;

            while (flag->alive && reader.next (frame))
                handleFrame (frame);

            // Checked only while still alive, so a stop during the frames above does not run
            // helperEnded twice.
            if (flag->alive && reader.isBroken())
                helperEnded();
        }

        // The helper went away or broke off while the editor was open (WebKit
        // ends it, for one, when a web process dies as it starts): nothing
        // will show the page again until the editor is opened anew.
        void helperEnded()
        {
            // The helper is stopped before the owner is told, so showPageStopped runs with no
            // embedded window left.
            stopHelper();
            owner.showPageStopped();
        }

        void handleFrame (const helper::Frame& frame)
        {
            const std::string_view payload (frame.payload);
            // Each readU32 or readU64 moves pos past its field; when a read fails, the frame is
            // dropped.
            std::size_t pos = 0;

            switch (frame.type)
            {
                case helper::MessageType::plugWindow:
                {
                    std::uint64_t windowId = 0;

                    // A second plugWindow is ignored while a window is already embedded.
                    if (! helper::readU64 (payload, pos, windowId) || embed != nullptr)
                        return;

                    embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) windowId, true, false);
                    owner.addAndMakeVisible (*embed);
                    embed->setBounds (owner.getLocalBounds());
                    return;
                }

                case helper::MessageType::pageMessage:
                    // The whole payload is the page's message as UTF-8 text.
                    owner.handleMessageFromPage (juce::String::fromUTF8 (frame.payload.data(), (int) frame.payload.size()));
                    return;

                case helper::MessageType::resourceRequest:
                {
                    std::uint32_t requestId = 0;

                    if (! helper::readU32 (payload, pos, requestId))
                        return;

                    // Everything after the request id is the requested path.
                    const auto path = juce::String::fromUTF8 (frame.payload.data() + pos, (int) (frame.payload.size() - pos));
                    // The flag is copied before owner code runs and checked after it, so no reply
                    // is built if the platform stopped meanwhile.
                    auto flag = alive;
                    const auto resource = owner.handleResourceRequest (path);

                    if (! flag->alive)
                        return;

                    // Reply: request id, a found byte (1 or 0), then, when found, the MIME length,
                    // the MIME type and the resource bytes.
                    std::string reply;
                    helper::appendU32 (reply, requestId);
                    reply.push_back (resource.has_value() ? 1 : 0);

                    if (resource.has_value())
                    {
                        const auto mime = resource->mimeType.toStdString();
                        helper::appendU32 (reply, (std::uint32_t) mime.size());
                        reply += mime;
                        reply.append (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
                    }

                    send (helper::MessageType::resource, reply);
                    return;
                }

                case helper::MessageType::evaluationResult:
                {
                    std::uint32_t callId = 0;

                    // The frame needs the call id and the ok byte; the result text may be empty.
                    if (! helper::readU32 (payload, pos, callId) || pos >= payload.size())
                        return;

                    const bool ok = payload[pos++] != 0;
                    const auto text = juce::String::fromUTF8 (frame.payload.data() + pos, (int) (frame.payload.size() - pos));
                    const auto found = pendingEvaluations.find (callId);

                    // Unknown ids are dropped, including 0, which is used for calls sent without a
                    // callback.
                    if (found == pendingEvaluations.end())
                        return;

                    // Removed before the call, so a callback that starts another evaluation finds
                    // this entry already gone.
                    auto callback = std::move (found->second);
                    pendingEvaluations.erase (found);

                    if (ok)
                        callback ({ true, juce::JSON::fromString (text), {} });
                    else
                        callback ({ false, {}, text });

                    return;
                }

                case helper::MessageType::clicked:
                    // Under click-to-focus window managers the embedding loses the
                    // keyboard after some clicks; take it back on each one.
                    if (embed != nullptr)
                        embed->grabKeyboardFocus();

                    return;

                // Types this side only sends are ignored if they arrive, as is any unknown type.
                case helper::MessageType::start:
                case helper::MessageType::navigate:
                case helper::MessageType::evaluate:
                case helper::MessageType::resource:
                case helper::MessageType::focus:
                case helper::MessageType::visibility:
                default:
                    return;
            }
        }

        WebBrowserComponent& owner;
        PlatformStart start;
        juce::String currentURL;
        // Never reset, so at most one helper is started per platform.
        bool startAttempted = false;
        bool sendFailed = false;
        bool helperToldShowing = true; // a helper starts out showing
        // -1 when no helper is running.
        pid_t childPid = -1;
        // The parent's end of the socket pair, or -1; most methods test it to tell whether a
        // helper is running.
        int socketFd = -1;
        std::shared_ptr<AliveFlag> alive;
        helper::FrameReader reader;
        std::unique_ptr<juce::XEmbedComponent> embed;
        // Callbacks waiting for an evaluationResult, keyed by call id; stopHelper fails all of
        // them.
        std::map<std::uint32_t, std::function<void (const EvaluationResult&)>> pendingEvaluations;
        std::uint32_t nextCallId = 1;
    };
}

std::unique_ptr<Platform> createHelperPlatform (WebBrowserComponent& owner, const PlatformStart& start)
{
    return std::make_unique<HelperPlatform> (owner, start);
}

void setHelperExecutable (const juce::File& helper)
{
    // Replaces the path getHelperExecutable returns; an empty File brings back the default lookup.
    helperOverride() = helper;
}

juce::File getHelperExecutable()
{
    if (helperOverride() != juce::File())
        return helperOverride();

    // The module that holds this code: the plug-in's .so inside the bundle.
    Dl_info info {};

    // dladdr on a function in this module finds the shared object that holds it. getChildFile
    // resolves a relative dli_fname against the working directory and keeps an absolute one as it
    // is.
    if (dladdr (reinterpret_cast<const void*> (&createHelperPlatform), &info) != 0 && info.dli_fname != nullptr)
        return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (info.dli_fname))
                                                        .getSiblingFile (helperProgramName);

    // Falls back to the host executable's folder when dladdr gives no file name.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (helperProgramName);
}

bool isDisplayAvailable()
{
    const auto* name = std::getenv ("DISPLAY");

    // With DISPLAY unset or empty there is no X server to embed into, so no helper is started.
    if (name == nullptr || *name == 0)
        return false;

    auto* windowSystem = juce::XWindowSystem::getInstance();
    // The framework's X display connection must also be open.
    return windowSystem != nullptr && windowSystem->getDisplay() != nullptr;
}

} // namespace webview
