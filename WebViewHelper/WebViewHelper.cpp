// The web-view helper. Started by the plug-in with its socket as descriptor 3
// ("--socket-fd=3"), it shows the plug-in's page in a WebKitGTK view inside a
// GtkPlug and tells the plug-in the plug's window id, which the plug-in embeds
// with XEmbed. Page messages, resource requests and script results go to the
// plug-in; scripts, URLs and resources come from it. The helper exits when the
// socket closes, so it never outlives the plug-in.

#include "HelperProtocol.h"
#include "NavigationPolicy.h"
#include "PageRecovery.h"
#include "WindowViewability.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using webview::helper::MessageType;

struct Helper
{
    int fd = -1;
    webview::helper::FrameReader reader;
    std::string outgoing;
    guint writeWatch = 0;

    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    std::string lastURL;
    webview::ReloadLimit reloads;
    bool stopped = false; // the page was given up on; a message stands in its place
    std::map<std::uint32_t, WebKitURISchemeRequest*> pendingRequests;
    std::uint32_t nextRequestId = 1;

    // The page draws only while the plug-in shows the editor and the plug's
    // window can be seen (the host has not unmapped a window above it).
    bool editorShowing = true;
    std::unique_ptr<WindowViewability> viewability;
};

Helper helper;

[[noreturn]] void quit()
{
    // WebKit's own processes notice their parent going and end themselves.
    _exit (0);
}

gboolean flushOutgoing (gint, GIOCondition, gpointer);

void flush()
{
    while (! helper.outgoing.empty())
    {
        const auto n = send (helper.fd, helper.outgoing.data(), helper.outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
        {
            helper.outgoing.erase (0, (std::size_t) n);
            continue;
        }

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (helper.writeWatch == 0)
                helper.writeWatch = g_unix_fd_add (helper.fd, G_IO_OUT, flushOutgoing, nullptr);

            return;
        }

        quit();
    }

    if (helper.writeWatch != 0)
    {
        g_source_remove (helper.writeWatch);
        helper.writeWatch = 0;
    }
}

gboolean flushOutgoing (gint, GIOCondition, gpointer)
{
    helper.writeWatch = 0;
    flush();
    return G_SOURCE_REMOVE;
}

// Never blocks: what the socket cannot take now is queued, so the helper keeps
// reading while the plug-in writes to it.
void post (MessageType type, std::string_view payload)
{
    helper.outgoing += webview::helper::encodeFrame (type, payload);

    if (helper.writeWatch == 0)
        flush();
}

//==============================================================================
void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    auto* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);
    post (MessageType::pageMessage, text);
    g_free (text);
}

// Answers a page request that nothing serves.
void finishNotFound (WebKitURISchemeRequest* request)
{
    GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error (request, error);
    g_error_free (error);
}

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);

    if (uri == nullptr || ! webview::isAllowedNavigation (uri))
    {
        finishNotFound (request);
        return;
    }

    const char* rawPath = webkit_uri_scheme_request_get_path (request);
    gchar* path = g_uri_unescape_string (rawPath != nullptr ? rawPath : "/", nullptr);
    std::string payload;
    const auto id = helper.nextRequestId++;
    webview::helper::appendU32 (payload, id);
    payload += path != nullptr ? path : (rawPath != nullptr ? rawPath : "/");
    g_free (path);

    helper.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    post (MessageType::resourceRequest, payload);
}

void finishResource (std::string_view payload)
{
    std::size_t pos = 0;
    std::uint32_t id = 0, mimeLength = 0;

    if (! webview::helper::readU32 (payload, pos, id) || pos >= payload.size())
        return;

    const auto found = helper.pendingRequests.find (id);

    if (found == helper.pendingRequests.end())
        return;

    auto* request = found->second;
    helper.pendingRequests.erase (found);
    const bool ok = payload[pos++] != 0;

    if (ok && webview::helper::readU32 (payload, pos, mimeLength) && payload.size() - pos >= mimeLength)
    {
        const std::string mime (payload.substr (pos, mimeLength));
        pos += mimeLength;
        const auto body = payload.substr (pos);
        GBytes* bytes = g_bytes_new (body.data(), body.size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes (bytes);
        webkit_uri_scheme_request_finish (request, stream, (gint64) body.size(), mime.empty() ? nullptr : mime.c_str());
        g_object_unref (stream);
        g_bytes_unref (bytes);
    }
    else
    {
        finishNotFound (request);
    }

    g_object_unref (request);
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    {
        auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

        if (uri == nullptr || ! webview::isAllowedNavigation (uri))
        {
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }
    }

    return FALSE;
}

gboolean onButtonPress (GtkWidget*, GdkEvent*, gpointer)
{
    post (MessageType::clicked, {});
    return FALSE;
}

void applyStyle (GtkWidget* widget, const char* css)
{
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data (provider, css, -1, nullptr);
    gtk_style_context_add_provider (gtk_widget_get_style_context (widget), GTK_STYLE_PROVIDER (provider),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref (provider);
}

// Every surface that can show before the page's first frame gets the page's
// background colour: the GTK theme would paint its own (light grey) first.
void applyBackground (GtkWidget* widget, const GdkRGBA& colour)
{
    gchar* rgb = gdk_rgba_to_string (&colour);
    gchar* css = g_strdup_printf ("* { background-color: %s; background-image: none; }", rgb);
    applyStyle (widget, css);
    g_free (css);
    g_free (rgb);
}

// Puts a plain message in the page's place, on the page's background. The
// view is kept (out of sight) so that requests it still holds can finish.
void showStoppedMessage()
{
    helper.stopped = true;
    auto* view = GTK_WIDGET (helper.view);
    g_object_ref (view);
    gtk_container_remove (GTK_CONTAINER (helper.plug), view);

    auto* label = gtk_label_new (webview::pageStoppedMessage);
    gtk_label_set_justify (GTK_LABEL (label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap (GTK_LABEL (label), TRUE);
    applyStyle (label, "* { color: rgb(225, 225, 225); font-size: 16px; }");
    gtk_container_add (GTK_CONTAINER (helper.plug), label);
    gtk_widget_show (label);
}

// A crashed web process leaves the view on its last frame and deaf to input:
// load the page again, but only a few times within a while, so a page that
// keeps crashing cannot keep the helper reloading; past that, say so.
void onWebProcessTerminated (WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer)
{
    if (helper.stopped || helper.lastURL.empty())
        return;

    if (helper.reloads.allowReload (webview::ReloadLimit::Clock::now()))
        webkit_web_view_load_uri (view, helper.lastURL.c_str());
    else
        showStoppedMessage();
}

// The X window's own background, which the server shows before GTK draws.
void onRealizeSetWindowBackground (GtkWidget* widget, gpointer data)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba (gtk_widget_get_window (widget), static_cast<const GdkRGBA*> (data));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean keepPlugOnDelete (GtkWidget*, GdkEvent*, gpointer)
{
    // The embedding window went away; keep the plug so it can be embedded again.
    return TRUE;
}

void postEvaluationResult (std::uint32_t callId, bool ok, std::string_view text)
{
    std::string payload;
    webview::helper::appendU32 (payload, callId);
    payload.push_back (ok ? 1 : 0);
    payload += text;
    post (MessageType::evaluationResult, payload);
}

void onEvaluated (GObject* object, GAsyncResult* result, gpointer data)
{
    const auto callId = (std::uint32_t) GPOINTER_TO_UINT (data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);

    if (value != nullptr)
    {
        gchar* json = jsc_value_is_undefined (value) ? nullptr : jsc_value_to_json (value, 0);
        postEvaluationResult (callId, true, json != nullptr ? json : "null");
        g_free (json);
        g_object_unref (value);
    }
    else
    {
        postEvaluationResult (callId, false, error != nullptr ? error->message : "evaluation failed");
    }

    if (error != nullptr)
        g_error_free (error);
}

//==============================================================================
// A page that cannot be seen stops drawing: WebKit treats an unmapped view as
// hidden, which stops its animation frames and compositing.
void updateDrawing()
{
    if (helper.view == nullptr)
        return;

    const bool draw = helper.editorShowing && (helper.viewability == nullptr || helper.viewability->isViewable());
    auto* widget = GTK_WIDGET (helper.view);

    if (gtk_widget_get_child_visible (widget) != draw)
        gtk_widget_set_child_visible (widget, draw);
}

void onPlugRealized (GtkWidget* plug, gpointer)
{
    helper.viewability = std::make_unique<WindowViewability> (gtk_widget_get_window (plug), [] (bool) { updateDrawing(); });
    updateDrawing();
}

// Without a GPU render node WebKit composites with a software GL; painting the
// page without compositing then costs far less and draws the same pixels.
bool hasGpuRenderNode()
{
    glob_t found {};
    const bool any = glob ("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree (&found);
    return any;
}

//==============================================================================
void startBrowser (std::string_view payload)
{
    if (helper.view != nullptr || payload.size() < 3)
        return;

    static GdkRGBA background;
    background = { (unsigned char) payload[0] / 255.0, (unsigned char) payload[1] / 255.0,
                   (unsigned char) payload[2] / 255.0, 1.0 };
    const std::string script (payload.substr (3));

    // Nothing of the page is kept on disk: no shared cache or storage folder.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme (context, "juce", onSchemeRequest, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");

    WebKitUserContentManager* content = webkit_user_content_manager_new();

    if (! script.empty())
    {
        WebKitUserScript* userScript = webkit_user_script_new (script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (content, userScript);
        webkit_user_script_unref (userScript);
    }

    g_signal_connect (content, "script-message-received::__JUCE__", G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "__JUCE__");

    helper.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, nullptr));
    webkit_web_view_set_background_color (helper.view, &background);

    if (! hasGpuRenderNode())
        webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (helper.view),
                                                          WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect (helper.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (helper.view, "button-press-event", G_CALLBACK (onButtonPress), nullptr);
    g_signal_connect (helper.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);
    applyBackground (GTK_WIDGET (helper.view), background);

    helper.plug = gtk_plug_new (0);
    g_signal_connect (helper.plug, "delete-event", G_CALLBACK (keepPlugOnDelete), nullptr);
    g_signal_connect (helper.plug, "realize", G_CALLBACK (onRealizeSetWindowBackground), &background);
    g_signal_connect (helper.plug, "realize", G_CALLBACK (onPlugRealized), nullptr);
    applyBackground (helper.plug, background);
    gtk_container_add (GTK_CONTAINER (helper.plug), GTK_WIDGET (helper.view));
    gtk_widget_show_all (helper.plug);

    std::string reply;
    webview::helper::appendU64 (reply, (std::uint64_t) gtk_plug_get_id (GTK_PLUG (helper.plug)));
    post (MessageType::plugWindow, reply);
}

void handleFrame (const webview::helper::Frame& frame)
{
    const std::string_view payload (frame.payload);

    switch (frame.type)
    {
        case MessageType::start:
            startBrowser (payload);
            break;

        case MessageType::navigate:
            if (helper.view != nullptr && webview::isAllowedNavigation (payload))
            {
                helper.lastURL = frame.payload;

                if (! helper.stopped)
                    webkit_web_view_load_uri (helper.view, frame.payload.c_str());
            }
            break;

        case MessageType::evaluate:
        {
            std::size_t pos = 0;
            std::uint32_t callId = 0;

            if (helper.view == nullptr || ! webview::helper::readU32 (payload, pos, callId))
                break;

            if (helper.stopped)
            {
                if (callId != 0)
                    postEvaluationResult (callId, false, "The page stopped");

                break;
            }

            const std::string script (payload.substr (pos));
            webkit_web_view_evaluate_javascript (helper.view, script.c_str(), (gssize) script.size(), nullptr, nullptr,
                                                 nullptr, callId != 0 ? onEvaluated : nullptr,
                                                 GUINT_TO_POINTER (callId));
            break;
        }

        case MessageType::resource:
            finishResource (payload);
            break;

        case MessageType::focus:
            if (helper.view != nullptr && ! helper.stopped)
                gtk_widget_grab_focus (GTK_WIDGET (helper.view));
            break;

        case MessageType::visibility:
            helper.editorShowing = ! payload.empty() && payload[0] != 0;
            updateDrawing();
            break;

        case MessageType::plugWindow:
        case MessageType::pageMessage:
        case MessageType::resourceRequest:
        case MessageType::evaluationResult:
        case MessageType::clicked:
        default:
            break;
    }
}

gboolean onReadable (gint fd, GIOCondition condition, gpointer)
{
    if (! helper.reader.receiveAvailable (fd))
        quit(); // the plug-in closed the socket or went away

    webview::helper::Frame frame;

    while (helper.reader.next (frame))
        handleFrame (frame);

    if (helper.reader.isBroken() || (condition & (G_IO_HUP | G_IO_ERR)) != 0)
        quit();

    return G_SOURCE_CONTINUE;
}

int parseSocketFd (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp (argv[i], "--socket-fd=", 12) == 0)
            return std::atoi (argv[i] + 12);

    return -1;
}
} // namespace

int main (int argc, char** argv)
{
    const int fd = parseSocketFd (argc, argv);

    if (fd < 0 || fcntl (fd, F_GETFD) < 0)
        return 1;

    // Nothing the host process had open is ours; and WebKit's processes must
    // not inherit the socket, or the plug-in would never see it close.
    for (int other = 3; other < fd; ++other)
        close (other);

    if (syscall (SYS_close_range, (unsigned) fd + 1, ~0u, 0u) != 0)
        for (int other = fd + 1; other < 65536; ++other)
            close (other);

    fcntl (fd, F_SETFD, FD_CLOEXEC);
    fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) | O_NONBLOCK);
    signal (SIGPIPE, SIG_IGN);
    helper.fd = fd;
    // Tests set how long a stretch the reload limit looks back over.
    helper.reloads = webview::ReloadLimit (webview::ReloadLimit::windowFromText (std::getenv ("TOLP_WEBVIEW_RELOAD_WINDOW_MS")));

    if (! gtk_init_check (&argc, &argv))
        return 2;

    g_unix_fd_add (fd, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, nullptr);
    gtk_main();
    return 0;
}
