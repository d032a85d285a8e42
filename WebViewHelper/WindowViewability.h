#pragma once

// Whether an X window can be seen at all: it and every window above it are
// mapped. A host hides a plug-in's window by unmapping one of its own windows
// higher up, and nothing tells the embedded window; so the structure events of
// every ancestor are watched, and the chain is walked again when it changes.

#include <gdk/gdk.h>

#include <functional>
#include <map>

class WindowViewability
{
public:
    // Watches the window; onChange hears the new state after each change.
    WindowViewability (GdkWindow* window, std::function<void (bool viewable)> onChange);
    ~WindowViewability();

    WindowViewability (const WindowViewability&) = delete;
    WindowViewability& operator= (const WindowViewability&) = delete;

    bool isViewable() const noexcept { return viewable; }

private:
    static GdkFilterReturn filterEvent (GdkXEvent*, GdkEvent*, gpointer);
    static gboolean recheckWhenIdle (gpointer);

    bool concerns (unsigned long eventWindow) const;
    void recheck();

    GdkDisplay* display;
    unsigned long window;
    std::function<void (bool)> onChange;
    std::map<unsigned long, long> ancestors; // window -> our event mask before we watched it
    bool viewable = false;
    unsigned int pendingRecheck = 0;
};
