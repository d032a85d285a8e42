/*
 * Keeps a flag for whether an X window is viewable and reports each change. recheck walks the
 * parent chain with XQueryTree and adds StructureNotify to each ancestor's mask, saving the mask
 * it had before. Ancestors that leave the chain get their saved mask back. The global event filter
 * turns map, unmap, reparent and destroy events on the window or an ancestor into a single idle
 * recheck. The destructor removes the filter, cancels any pending idle callback and restores every
 * saved mask.
 */
#include "WindowViewability.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <vector>

WindowViewability::WindowViewability (GdkWindow* gdkWindow, std::function<void (bool)> onChangeIn)
    : display (gdk_window_get_display (gdkWindow)),
      window (gdk_x11_window_get_xid (gdkWindow)),
      onChange (std::move (onChangeIn))
{
    // A null window filters every event, which covers ancestors that belong to other clients.
    gdk_window_add_filter (nullptr, filterEvent, this);
    // viewable starts false, so onChange may already run here if the window is viewable.
    recheck();
}

WindowViewability::~WindowViewability()
{
    gdk_window_remove_filter (nullptr, filterEvent, this);

    // Cancelled so the idle callback does not run on a destroyed object.
    if (pendingRecheck != 0)
        g_source_remove (pendingRecheck);

    auto* dpy = gdk_x11_display_get_xdisplay (display);
    // Ancestors may already be gone, and the trap swallows the X errors that follow.
    gdk_x11_display_error_trap_push (display);

    for (const auto& [ancestor, mask] : ancestors)
        XSelectInput (dpy, ancestor, mask);

    gdk_x11_display_error_trap_pop_ignored (display);
}

bool WindowViewability::concerns (unsigned long eventWindow) const
{
    return eventWindow == window || ancestors.count (eventWindow) != 0;
}

GdkFilterReturn WindowViewability::filterEvent (GdkXEvent* raw, GdkEvent*, gpointer data)
{
    auto* self = static_cast<WindowViewability*> (data);
    const auto* event = static_cast<const XEvent*> (raw);
    unsigned long subject = 0;

    switch (event->type)
    {
        case MapNotify:       subject = event->xmap.window; break;
        case UnmapNotify:     subject = event->xunmap.window; break;
        case ReparentNotify:  subject = event->xreparent.window; break;
        case DestroyNotify:   subject = event->xdestroywindow.window; break;
        default:              return GDK_FILTER_CONTINUE;
    }

    // Several windows change at once when a host hides or shows: look once they have.
    if (self->concerns (subject) && self->pendingRecheck == 0)
        self->pendingRecheck = g_idle_add (recheckWhenIdle, self);

    return GDK_FILTER_CONTINUE;
}

gboolean WindowViewability::recheckWhenIdle (gpointer data)
{
    auto* self = static_cast<WindowViewability*> (data);
    self->pendingRecheck = 0;
    self->recheck();
    return G_SOURCE_REMOVE;
}

void WindowViewability::recheck()
{
    auto* dpy = gdk_x11_display_get_xdisplay (display);
    gdk_x11_display_error_trap_push (display);

    // The chain from the window's parent up to (not including) the root.
    std::vector<unsigned long> chain;

    for (Window current = window;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (! XQueryTree (dpy, current, &root, &parent, &children, &count))
            break;

        if (children != nullptr)
            XFree (children);

        if (parent == 0 || parent == root)
            break;

        chain.push_back (parent);
        current = parent;
    }

    std::map<unsigned long, long> watched;

    for (auto ancestor : chain)
    {
        const auto known = ancestors.find (ancestor);

        // An ancestor already watched keeps the mask saved when it was first watched. Its current
        // mask includes StructureNotify and must not be saved.
        if (known != ancestors.end())
        {
            watched.insert (*known);
            continue;
        }

        // Other clients' windows: this connection's mask on them is ours alone,
        // but keep whatever it was and add to it.
        XWindowAttributes attributes {};

        if (! XGetWindowAttributes (dpy, ancestor, &attributes))
            continue;

        watched[ancestor] = attributes.your_event_mask;
        XSelectInput (dpy, ancestor, attributes.your_event_mask | StructureNotifyMask);
    }

    // After a reparent, ancestors no longer above the window get their saved mask back.
    for (const auto& [ancestor, mask] : ancestors)
        if (watched.count (ancestor) == 0)
            XSelectInput (dpy, ancestor, mask);

    ancestors = std::move (watched);

    XWindowAttributes attributes {};
    // IsViewable needs the window and all its ancestors mapped. A failed query counts as not
    // viewable.
    const bool nowViewable = XGetWindowAttributes (dpy, window, &attributes) && attributes.map_state == IsViewable;
    gdk_x11_display_error_trap_pop_ignored (display);

    if (nowViewable != viewable)
    {
        viewable = nowViewable;
        onChange (viewable);
    }
}
