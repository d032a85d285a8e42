#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

// Keys typed into the page, forwarded to the host's window so that the host's
// keyboard shortcuts keep working while the editor is in front. Key codes and
// messages use the Windows virtual-key numbering the page reports; on Linux the
// window system turns them into X11 key events.
namespace WebViewKeys
{
    // A window of the window system; 0 is none.
    using WindowHandle = std::uintptr_t;
    using ThreadId = std::uint64_t;

    // The window-system calls the forwarding needs.
    struct WindowSystem
    {
        virtual ~WindowSystem() = default;
        virtual WindowHandle getRootWindow (WindowHandle) = 0;   // the top-level window holding it, or 0
        virtual ThreadId getWindowThread (WindowHandle) = 0;
        virtual ThreadId getCurrentThread() = 0;
        virtual WindowHandle getFocus() = 0;
        virtual bool attachThreadInput (ThreadId from, ThreadId to, bool attach) = 0;
        virtual void setForegroundWindow (WindowHandle) = 0;
        virtual void setFocus (WindowHandle) = 0;
        virtual bool isWindow (WindowHandle) = 0;
        virtual int mapVirtualKeyToScanCode (int virtualKey) = 0;
        // Posts a key message. modifiers are the page's bits (1 shift, 2 control,
        // 4 alt, 8 meta) held with the key: a window system whose key events
        // carry the modifier state (X11) takes it from them.
        virtual void postMessage (WindowHandle, unsigned message, int virtualKey, std::uint32_t lParam, int modifiers) = 0;
    };

    inline constexpr unsigned keyDownMessage = 0x0100;   // + 1 on release, + 4 with alt

    // The virtual key for a page key code, or -1 for a key that is not forwarded.
    int mapDomKeyToVirtualKey (int keyCode);

    // True for keys with the extended-key flag: Page Up to Down arrow, Insert,
    // Delete, keypad /, Num Lock, right Control and right Alt.
    bool isExtendedKey (int virtualKey);

    // Key down, key up, and their alt ("system") variants.
    unsigned keyMessageNumber (bool isKeyUp, int modifiers);

    // The message's flag word for the plug-in window and for the host's root window.
    std::uint32_t pluginWindowLParam (int scanCode, int virtualKey, bool isKeyUp);
    std::uint32_t rootWindowLParam (int scanCode, int virtualKey, bool isKeyUp, int modifiers);

    // Gives the root window of the handle the keyboard focus, runs the action,
    // and puts the focus back where it was.
    void runWithRootWindowFocus (WindowSystem&, WindowHandle window, const std::function<void()>& action);

    // Posts the key to the host's root window (arrows left and right excepted).
    void postKeyToRootWindow (WindowSystem&, WindowHandle rootWindow, int virtualKey, bool isKeyUp, int modifiers);

    // The forwarding itself, on a given window system: pluginWindow is the
    // native window of the editor's top-level component (0 if it has none).
    // A forward that starts while another runs is dropped.
    void forwardKey (WindowSystem&, bool isFruityLoops, WindowHandle pluginWindow,
                     int keyCode, bool isKeyUp, int modifiers);

    // Forwards a page key to the host window of the component's top-level
    // component, through the display's window system.
    void forwardDomKeyToHost (juce::Component& component, int keyCode, bool isKeyUp, int modifiers);

    // The X11 window system (key events sent to the top-level window).
    WindowSystem& getDisplayWindowSystem();
}
