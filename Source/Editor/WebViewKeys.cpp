/*
 * Forwards keys typed into the page to the host's window as key messages with Windows-style
 * numbering. forwardDomKeyToHost finds the native window of the component's top-level peer and
 * passes it to forwardKey. forwardKey maps the page key code to a virtual key, drops keys that
 * have no mapping, and builds the message number and flag word. It then posts either straight to
 * the plug-in window or, for the host that isFruityLoops reports, to the root window while that
 * window holds the focus. All window access goes through a WindowSystem, so the logic can run on
 * any implementation of it.
 */
#include "Editor/WebViewKeys.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace WebViewKeys
{

namespace
{
    // Set while a forward is in progress; a forward that starts meanwhile, on any thread or from
    // inside a posted message, is dropped.
    std::atomic<bool> forwardRunning { false };

    // The page's alt bit in the modifiers argument.
    constexpr int altBit = 4;
}

int mapDomKeyToVirtualKey (int keyCode)
{
    // Letters: the page's key codes for letters are always 65 to 90.
    if (keyCode >= 65 && keyCode <= 90)
        return keyCode;

    // 97 to 122 are the keypad keys and F1 to F11 in the page's codes, never
    // lower-case letters: pass them through as themselves. 108 (the keypad
    // separator) is not forwarded.
    if (keyCode >= 97 && keyCode <= 122)
        return keyCode == 108 ? -1 : keyCode;

    // The digit row 48 to 57 and 96 pass through unchanged.
    if ((keyCode >= 48 && keyCode <= 57) || keyCode == 96)
        return keyCode;

    switch (keyCode)
    {
        case 8: case 9: case 13: case 16: case 17: case 18: case 20: case 27:
        case 45: case 46: case 123: case 144: case 145:
            return keyCode;
        default:
            break;
    }

    // Codes from 32 to 40 and the two punctuation ranges also pass through; everything else,
    // including 0 and negatives, gives -1.
    if ((keyCode >= 32 && keyCode <= 40) || (keyCode >= 186 && keyCode <= 192) || (keyCode >= 219 && keyCode <= 222))
        return keyCode;

    return -1;
}

bool isExtendedKey (int vk)
{
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46 || vk == 111 || vk == 144 || vk == 163 || vk == 165;
}

unsigned keyMessageNumber (bool isKeyUp, int modifiers)
{
    // For example, a key-up with alt held gives 0x100 + 1 + 4 = 0x105, and a plain key-down gives
    // 0x100.
    return keyDownMessage + (isKeyUp ? 1u : 0u) + ((modifiers & altBit) != 0 ? 4u : 0u);
}

std::uint32_t pluginWindowLParam (int scanCode, int virtualKey, bool isKeyUp)
{
    // Bit 0 holds a repeat count of 1, and the scan code sits in bits 16 to 23. For example, scan
    // code 0x26 for an extended key released gives 0x81260001.
    std::uint32_t lParam = 1;
    lParam |= (std::uint32_t) (scanCode & 0xff) << 16;

    if (isExtendedKey (virtualKey))
        lParam |= 1u << 24;

    if (isKeyUp)
        lParam |= 1u << 31;

    return lParam;
}

std::uint32_t rootWindowLParam (int scanCode, int virtualKey, bool isKeyUp, int modifiers)
{
    auto lParam = pluginWindowLParam (scanCode, virtualKey, isKeyUp);

    // The root window also gets bit 29 for alt and bit 30 on key-up, on top of the plug-in
    // window's flags.
    if ((modifiers & altBit) != 0)
        lParam |= 1u << 29;

    if (isKeyUp)
        lParam |= 1u << 30;

    return lParam;
}

void runWithRootWindowFocus (WindowSystem& ws, WindowHandle window, const std::function<void()>& action)
{
    // A zero window, or one without a root, does nothing and does not run the action.
    if (window == 0)
        return;

    const auto root = ws.getRootWindow (window);

    if (root == 0)
        return;

    const auto rootThread = ws.getWindowThread (root);
    const auto thisThread = ws.getCurrentThread();
    const auto previousFocus = ws.getFocus();

    if (rootThread == thisThread)
    {
        ws.setForegroundWindow (root);
        ws.setFocus (root);
        action();
    }
    else
    {
        // The input is attached only across threads, and detached again only if the attach
        // succeeded.
        const auto attached = ws.attachThreadInput (thisThread, rootThread, true);
        ws.setForegroundWindow (root);
        ws.setFocus (root);
        action();

        if (attached)
            ws.attachThreadInput (thisThread, rootThread, false);
    }

    // The focus goes back to the window that held it before, if it still exists; otherwise it goes
    // to the given window.
    if (previousFocus != 0 && ws.isWindow (previousFocus))
        ws.setFocus (previousFocus);
    else if (ws.isWindow (window))
        ws.setFocus (window);
}

void postKeyToRootWindow (WindowSystem& ws, WindowHandle rootWindow, int virtualKey, bool isKeyUp, int modifiers)
{
    // Arrow keys 37 and 39 are not sent to the root window.
    if (rootWindow == 0 || virtualKey == 37 || virtualKey == 39)
        return;

    // Only the low byte fits into the flag word's scan-code field.
    const auto scanCode = ws.mapVirtualKeyToScanCode (virtualKey) & 0xff;
    ws.postMessage (rootWindow, keyMessageNumber (isKeyUp, modifiers), virtualKey,
                    rootWindowLParam (scanCode, virtualKey, isKeyUp, modifiers), modifiers);
}

void forwardKey (WindowSystem& ws, bool isFruityLoops, WindowHandle pluginWindow,
                 int keyCode, bool isKeyUp, int modifiers)
{
    // exchange returns the previous value, so a true result means another forward already holds
    // the flag.
    if (forwardRunning.exchange (true))
        return;

    const auto virtualKey = mapDomKeyToVirtualKey (keyCode);

    if (virtualKey >= 0 && pluginWindow != 0)
    {
        if (isFruityLoops)
        {
            if (const auto root = ws.getRootWindow (pluginWindow); root != 0)
                runWithRootWindowFocus (ws, pluginWindow, [&ws, root, virtualKey, isKeyUp, modifiers]
                {
                    postKeyToRootWindow (ws, root, virtualKey, isKeyUp, modifiers);
                });
        }
        else
        {
            const auto scanCode = ws.mapVirtualKeyToScanCode (virtualKey) & 0xff;
            ws.postMessage (pluginWindow, keyMessageNumber (isKeyUp, modifiers), virtualKey,
                            pluginWindowLParam (scanCode, virtualKey, isKeyUp), modifiers);
        }
    }

    // Reached on every path after the flag was taken, including unmapped keys and a missing
    // window.
    forwardRunning.exchange (false);
}

void forwardDomKeyToHost (juce::Component& component, int keyCode, bool isKeyUp, int modifiers)
{
    const auto isFruityLoops = juce::PluginHostType().isFruityLoops();
    auto* topLevel = component.getTopLevelComponent();
    auto* peer = topLevel != nullptr ? topLevel->getPeer() : nullptr;
    // With no top-level component or peer, the handle stays 0, and forwardKey posts nothing.
    const auto window = peer != nullptr ? (WindowHandle) peer->getNativeHandle() : WindowHandle {};

    forwardKey (getDisplayWindowSystem(), isFruityLoops, window, keyCode, isKeyUp, modifiers);
}

} // namespace WebViewKeys
