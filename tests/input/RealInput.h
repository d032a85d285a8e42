#pragma once

// Real input for editor tests under an X server (Xvfb in CI): a plain X
// client window that plays the host's top-level window, pointer and key
// events through the XTEST extension (as a user's would arrive), and the
// screen's pixels.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdint>
#include <vector>

namespace real_input
{

struct Rgb
{
    int r = 0, g = 0, b = 0;

    bool operator== (const Rgb& o) const noexcept { return r == o.r && g == o.g && b == o.b; }
    bool operator!= (const Rgb& o) const noexcept { return ! operator== (o); }
};

// A connection of the test's own, separate from the ones the host and the
// plug-in use.
class Connection
{
public:
    Connection() : display (XOpenDisplay (nullptr)) {}
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    bool hasXTest() const
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
    }

    ::Display* get() const noexcept { return display; }

    void moveTo (int x, int y) const
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XSync (display, False);
    }

    void button (bool down) const
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        XSync (display, False);
    }

    void key (KeySym keySym, bool down) const
    {
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, keySym), down ? True : False, CurrentTime);
        XSync (display, False);
    }

    // The screen's pixels in a rectangle (root window coordinates).
    std::vector<Rgb> capture (int x, int y, int width, int height) const
    {
        std::vector<Rgb> pixels;
        XImage* image = XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height,
                                   AllPlanes, ZPixmap);

        if (image == nullptr)
            return pixels;

        pixels.reserve ((size_t) (width * height));

        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
            {
                const auto p = XGetPixel (image, column, row);
                pixels.push_back ({ (int) ((p & image->red_mask) >> 16), (int) ((p & image->green_mask) >> 8),
                                    (int) (p & image->blue_mask) });
            }

        XDestroyImage (image);
        return pixels;
    }

    Rgb pixel (int x, int y) const
    {
        const auto one = capture (x, y, 1, 1);
        return one.empty() ? Rgb { -1, -1, -1 } : one.front();
    }

private:
    ::Display* display = nullptr;
};

// A top-level window of a plain X client at a fixed place, standing in for a
// host's window: the plug-in's editor is embedded in it, and it records the
// key events sent to it.
class ClientWindow
{
public:
    ClientWindow (const Connection& c, int xIn, int yIn, int width, int height)
        : connection (c), x (xIn), y (yIn)
    {
        auto* d = connection.get();
        XSetWindowAttributes attributes {};
        attributes.background_pixel = BlackPixel (d, DefaultScreen (d));
        attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
        window = XCreateWindow (d, DefaultRootWindow (d), x, y, (unsigned) width, (unsigned) height, 0,
                                CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        XMapWindow (d, window);
        XSync (d, False);
    }

    ~ClientWindow()
    {
        XDestroyWindow (connection.get(), window);
        XSync (connection.get(), False);
    }

    ClientWindow (const ClientWindow&) = delete;
    ClientWindow& operator= (const ClientWindow&) = delete;

    ::Window handle() const noexcept { return window; }

    void resize (int width, int height) const
    {
        XResizeWindow (connection.get(), window, (unsigned) width, (unsigned) height);
        XSync (connection.get(), False);
    }

    // Maps or unmaps the window, as a host shows or hides its plug-in window.
    void setMapped (bool mapped) const
    {
        if (mapped)
            XMapWindow (connection.get(), window);
        else
            XUnmapWindow (connection.get(), window);

        XSync (connection.get(), False);
    }

    int left() const noexcept { return x; }
    int top() const noexcept { return y; }

    struct KeyEvent
    {
        bool press = false;
        KeySym keySym = NoSymbol;
        unsigned state = 0;
        bool sent = false;   // came from XSendEvent rather than the server
    };

    // The key events that arrived since the last call.
    std::vector<KeyEvent> takeKeyEvents() const
    {
        std::vector<KeyEvent> events;
        auto* d = connection.get();
        XSync (d, False);
        XEvent event;

        while (XCheckWindowEvent (d, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask, &event))
        {
            if (event.type != KeyPress && event.type != KeyRelease)
                continue;

            events.push_back ({ event.type == KeyPress, XLookupKeysym (&event.xkey, 0), event.xkey.state,
                                event.xkey.send_event != 0 });
        }

        return events;
    }

private:
    const Connection& connection;
    ::Window window = 0;
    int x = 0, y = 0;
};

} // namespace real_input
