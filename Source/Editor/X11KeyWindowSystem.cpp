// The window system of the key forwarding on Linux: key messages become X11
// key events sent to the top-level window that holds the target window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Editor/WebViewKeys.h"

namespace WebViewKeys
{

namespace
{
    // Maps a virtual key to an X keysym, or NoSymbol when it has none, which later makes the key
    // produce no event. Letters map to lower-case keysyms by offset: 67 gives XK_a + 2, that is
    // XK_c. Digits, 96 to 105 and 112 to 123 are also mapped by offset.
    KeySym keySymForVirtualKey (int vk)
    {
        if (vk >= 65 && vk <= 90)   return (KeySym) (XK_a + (vk - 65));
        if (vk >= 48 && vk <= 57)   return (KeySym) (XK_0 + (vk - 48));
        if (vk >= 96 && vk <= 105)  return (KeySym) (XK_KP_0 + (vk - 96));
        if (vk >= 112 && vk <= 123) return (KeySym) (XK_F1 + (vk - 112));

        switch (vk)
        {
            case 8:   return XK_BackSpace;
            case 9:   return XK_Tab;
            case 13:  return XK_Return;
            case 16:  return XK_Shift_L;
            case 17:  return XK_Control_L;
            case 18:  return XK_Alt_L;
            case 20:  return XK_Caps_Lock;
            case 27:  return XK_Escape;
            case 32:  return XK_space;
            case 33:  return XK_Prior;
            case 34:  return XK_Next;
            case 35:  return XK_End;
            case 36:  return XK_Home;
            case 37:  return XK_Left;
            case 38:  return XK_Up;
            case 39:  return XK_Right;
            case 40:  return XK_Down;
            case 45:  return XK_Insert;
            case 46:  return XK_Delete;
            case 106: return XK_KP_Multiply;
            case 107: return XK_KP_Add;
            case 109: return XK_KP_Subtract;
            case 110: return XK_KP_Decimal;
            case 111: return XK_KP_Divide;
            case 144: return XK_Num_Lock;
            case 145: return XK_Scroll_Lock;
            case 186: return XK_semicolon;
            case 187: return XK_equal;
            case 188: return XK_comma;
            case 189: return XK_minus;
            case 190: return XK_period;
            case 191: return XK_slash;
            case 192: return XK_grave;
            case 219: return XK_bracketleft;
            case 220: return XK_backslash;
            case 221: return XK_bracketright;
            case 222: return XK_apostrophe;
            default:  return NoSymbol;
        }
    }

    // The state an X key event carries: the modifiers held before the event.
    // The page reports a modifier key's own bit with its press and without its
    // release, so that bit is taken back on the press and added on the release.
    unsigned keyEventState (int virtualKey, bool isRelease, int modifiers)
    {
        // For example, pressing shift arrives as virtual key 16 with modifiers 1. The state starts
        // as ShiftMask, and the press removes it, giving 0. Releasing shift arrives with modifiers
        // 0, and the release adds ShiftMask back.
        unsigned state = ((modifiers & 1) != 0 ? ShiftMask : 0u)
                       | ((modifiers & 2) != 0 ? ControlMask : 0u)
                       | ((modifiers & 4) != 0 ? Mod1Mask : 0u);

        const unsigned own = virtualKey == 16 ? ShiftMask : virtualKey == 17 ? ControlMask : virtualKey == 18 ? Mod1Mask : 0u;
        return isRelease ? (state | own) : (state & ~own);
    }

    // Shared by all calls; it is reset before each check in isWindow and read only while the X
    // lock is held.
    bool windowErrorSeen = false;

    // Installed only for the duration of one attribute query; it records the error instead of
    // letting the default handler act on it.
    int recordError (::Display*, XErrorEvent*)
    {
        windowErrorSeen = true;
        return 0;
    }

    class X11KeyWindowSystem final : public WindowSystem
    {
    public:
        // Walks up the window tree from the given window until the parent is the screen root, and
        // returns the last window below the root. For example, a plug-in window inside a host
        // frame whose parent is the root gives the host frame. A failed query, or more than 64
        // levels, gives 0.
        WindowHandle getRootWindow (WindowHandle window) override
        {
            auto* display = getDisplay();

            if (display == nullptr || window == 0)
                return 0;

            auto* x = juce::X11Symbols::getInstance();
            juce::XWindowSystemUtilities::ScopedXLock lock;
            auto current = (::Window) window;

            for (int depth = 0; depth < 64; ++depth)
            {
                ::Window root = 0, parent = 0, *children = nullptr;
                unsigned int count = 0;

                if (x->xQueryTree (display, current, &root, &parent, &children, &count) == 0)
                    return 0;

                // The child list from XQueryTree is not used but must be freed on every level.
                if (children != nullptr)
                    x->xFree (children);

                if (parent == root || parent == 0)
                    return (WindowHandle) current;

                current = parent;
            }

            return 0;
        }

        // X11 has no per-window input threads.
        ThreadId getWindowThread (WindowHandle) override           { return 1; }
        // Both thread ids are 1, so runWithRootWindowFocus always takes its same-thread branch
        // here.
        ThreadId getCurrentThread() override                       { return 1; }
        // Reports no attach, so runWithRootWindowFocus never tries to detach.
        bool attachThreadInput (ThreadId, ThreadId, bool) override { return false; }

        WindowHandle getFocus() override
        {
            auto* display = getDisplay();

            if (display == nullptr)
                return 0;

            juce::XWindowSystemUtilities::ScopedXLock lock;
            ::Window focus = 0;
            int revert = 0;
            juce::X11Symbols::getInstance()->xGetInputFocus (display, &focus, &revert);
            // PointerRoot is not a real window, so it is reported as 0. runWithRootWindowFocus
            // then gives the focus back to the target window instead.
            return focus == PointerRoot ? 0 : (WindowHandle) focus;
        }

        void setForegroundWindow (WindowHandle window) override
        {
            if (auto* display = getDisplay(); display != nullptr && window != 0)
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                // Maps and raises the window; this is the X counterpart of bringing a window to
                // the front.
                juce::X11Symbols::getInstance()->xMapRaised (display, (::Window) window);
            }
        }

        void setFocus (WindowHandle window) override
        {
            if (auto* display = getDisplay(); display != nullptr && window != 0)
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                // If the focused window becomes unviewable, the X server passes the focus on to
                // its parent.
                juce::X11Symbols::getInstance()->xSetInputFocus (display, (::Window) window, RevertToParent, CurrentTime);
            }
        }

        bool isWindow (WindowHandle window) override
        {
            auto* display = getDisplay();

            if (display == nullptr || window == 0)
                return false;

            auto* x = juce::X11Symbols::getInstance();
            juce::XWindowSystemUtilities::ScopedXLock lock;
            // The first sync flushes errors from earlier requests, so they are not blamed on this
            // query.
            x->xSync (display, False);
            windowErrorSeen = false;
            auto* previous = x->xSetErrorHandler (recordError);
            XWindowAttributes attributes {};
            const auto status = x->xGetWindowAttributes (display, (::Window) window, &attributes);
            // The second sync waits for the server's reply, so an error for this window reaches
            // recordError before the handler is restored.
            x->xSync (display, False);
            x->xSetErrorHandler (previous);
            return status != 0 && ! windowErrorSeen;
        }

        // Returns the X keycode for the key's keysym, or 0 when there is no display or no keysym.
        // The callers store it as the scan code in the flag word.
        int mapVirtualKeyToScanCode (int virtualKey) override
        {
            auto* display = getDisplay();
            const auto keySym = keySymForVirtualKey (virtualKey);

            if (display == nullptr || keySym == NoSymbol)
                return 0;

            juce::XWindowSystemUtilities::ScopedXLock lock;
            return juce::X11Symbols::getInstance()->xKeysymToKeycode (display, keySym);
        }

        void postMessage (WindowHandle window, unsigned message, int virtualKey, std::uint32_t lParam, int modifiers) override
        {
            auto* display = getDisplay();
            // The event goes to the top-level window above the target, so a plug-in window and an
            // already-root window both end at the same target.
            const auto target = getRootWindow (window);

            if (display == nullptr || target == 0)
                return;

            // Key-up messages are the odd ones, 0x101 and 0x105, so bit 0 tells a release from a
            // press.
            const bool isRelease = (message & 1u) != 0;

            XEvent event {};
            auto& key = event.xkey;
            key.type = isRelease ? 3 /* KeyRelease */ : 2 /* KeyPress */;
            key.display = display;
            key.window = (::Window) target;
            key.root = juce::X11Symbols::getInstance()->xRootWindow (display, juce::X11Symbols::getInstance()->xDefaultScreen (display));
            key.subwindow = 0;
            key.time = CurrentTime;
            key.same_screen = True;
            // Reads back the keycode that was stored in bits 16 to 23 of the flag word.
            key.keycode = (lParam >> 16) & 0xffu;
            key.state = keyEventState (virtualKey, isRelease, modifiers);

            // A key without a keycode sends nothing.
            if (key.keycode == 0)
                return;

            juce::XWindowSystemUtilities::ScopedXLock lock;
            auto* x = juce::X11Symbols::getInstance();
            x->xSendEvent (display, (::Window) target, True, isRelease ? KeyReleaseMask : KeyPressMask, &event);
            // Flushes the output buffer so the event leaves now, instead of waiting for the next
            // request.
            x->xFlush (display);
        }

    private:
        static ::Display* getDisplay()
        {
            // Never creates the X window system. With no instance, every method returns 0 or
            // false, or does nothing.
            auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
            return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
        }
    };
}

WindowSystem& getDisplayWindowSystem()
{
    // One instance for the whole process, built on the first call.
    static X11KeyWindowSystem windowSystem;
    return windowSystem;
}

} // namespace WebViewKeys
