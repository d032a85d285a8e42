/*
 * Opens its own X display connection, creates a plain top-level window with a black border and
 * background, and reads back what the server shows in it as 8-bit RGB. When no server is
 * reachable, display stays null and every method returns early, so capture gives an empty image.
 * setMapped syncs, so a capture made after it sees the state the server has already applied. The
 * destructor destroys the window before it closes the connection that owns it.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace editor_test
{

HostWindow::HostWindow (int width, int height, int x, int y)
{
    auto* dpy = XOpenDisplay (nullptr);

    // Without a display, window stays 0, so isValid reports false.
    if (dpy == nullptr)
        return;

    display = dpy;
    const auto screen = DefaultScreen (dpy);
    window = XCreateSimpleWindow (dpy, RootWindow (dpy, screen), x, y, (unsigned) width, (unsigned) height, 0,
                                  BlackPixel (dpy, screen), BlackPixel (dpy, screen));

    // Keep the window where it was put, even under a window manager.
    XSizeHints hints {};
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints (dpy, window, &hints);
    setMapped (true);
}

HostWindow::~HostWindow()
{
    if (display == nullptr)
        return;

    auto* dpy = static_cast<Display*> (display);
    XDestroyWindow (dpy, window);
    XCloseDisplay (dpy);
}

void HostWindow::setMapped (bool shouldBeMapped)
{
    if (display == nullptr)
        return;

    auto* dpy = static_cast<Display*> (display);

    if (shouldBeMapped)
        XMapWindow (dpy, window);
    else
        XUnmapWindow (dpy, window);

    XSync (dpy, False);
}

RgbImage HostWindow::capture() const
{
    RgbImage image;

    if (display == nullptr)
        return image;

    auto* dpy = static_cast<Display*> (display);
    XWindowAttributes attributes {};

    // A window that is not viewable has no pixels to read, so capture returns an empty image
    // instead of calling XGetImage.
    if (! XGetWindowAttributes (dpy, window, &attributes) || attributes.map_state != IsViewable)
        return image;

    auto* x = XGetImage (dpy, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

    if (x == nullptr)
        return image;

    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        int shift = 0;

        // Shifts the mask down to its lowest set bit and scales the field to 0..255; for example,
        // mask 0xF800 gives shift 11 and mask 0x1F, so field 31 maps to 31*255/31 = 255.
        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        // A zero mask divides by 1 and yields 0.
        return (std::uint8_t) (((pixel >> shift) & mask) * 255 / (mask != 0 ? mask : 1));
    };

    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.reserve ((size_t) (image.width * image.height * 3));

    for (int row = 0; row < image.height; ++row)
    {
        for (int column = 0; column < image.width; ++column)
        {
            const auto pixel = XGetPixel (x, column, row);
            image.rgb.push_back (channel (pixel, x->red_mask));
            image.rgb.push_back (channel (pixel, x->green_mask));
            image.rgb.push_back (channel (pixel, x->blue_mask));
        }
    }

    XDestroyImage (x);
    return image;
}

} // namespace editor_test
