// Key forwarding: the key filter, the message numbers and flag words, and both
// forwarding paths against a recorded fake window system.
#include <gtest/gtest.h>

#include "Editor/WebViewKeys.h"

#include <map>
#include <set>

namespace
{
using namespace WebViewKeys;

// Builds the full table of codes the filter must pass unchanged, then sweeps every code from -5 to
// 299, so negatives, gaps between ranges and codes above 255 are all checked to map to -1.
TEST (WebViewKeys, KeyFilterPassesTheForwardedKeysOnly)
{
    // Each accepted code maps to itself; a code absent from this map is expected to come back as
    // -1.
    std::map<int, int> expected;

    for (int k = 65; k <= 90; ++k) expected[k] = k;          // letters
    for (int k = 48; k <= 57; ++k) expected[k] = k;          // digits
    for (int k = 96; k <= 107; ++k) expected[k] = k;         // keypad 0-9, *, +
    for (int k = 109; k <= 123; ++k) expected[k] = k;        // keypad -, ., /, F1-F12
    for (int k = 32; k <= 40; ++k) expected[k] = k;          // space, paging, arrows
    for (int k = 186; k <= 192; ++k) expected[k] = k;
    for (int k = 219; k <= 222; ++k) expected[k] = k;
    // Single codes outside the ranges that are also forwarded; nearby codes such as 19, 91 to 93
    // and 108 stay filtered, as the checks below spell out.
    for (int k : { 8, 9, 13, 16, 17, 18, 20, 27, 45, 46, 144, 145 }) expected[k] = k;

    for (int code = -5; code < 300; ++code)
    {
        const auto found = expected.find (code);
        // The streamed code names the failing input, since one loop covers hundreds of cases.
        EXPECT_EQ (mapDomKeyToVirtualKey (code), found != expected.end() ? found->second : -1) << "key code " << code;
    }

    // Spelled out: keypad and function keys are never turned into letters, and
    // the keypad separator is not forwarded.
    EXPECT_EQ (mapDomKeyToVirtualKey (97), 97);
    EXPECT_EQ (mapDomKeyToVirtualKey (112), 112);
    EXPECT_EQ (mapDomKeyToVirtualKey (122), 122);
    // 108 lies between the two keypad ranges above and is the only code from 96 to 123 that the
    // filter drops.
    EXPECT_EQ (mapDomKeyToVirtualKey (108), -1);
    for (int k : { 0, 19, 91, 92, 93, 124, 135 })
        EXPECT_EQ (mapDomKeyToVirtualKey (k), -1) << k;
}

// Checks the extended-key set over all 256 codes, the message number chosen from the release flag
// and modifiers, and the flag word built for each forwarding path.
TEST (WebViewKeys, ExtendedKeysMessageNumbersAndFlagWords)
{
    // Exactly these codes count as extended; the loop below requires every other code from 0 to
    // 255 to be rejected.
    const std::set<int> extended { 33, 34, 35, 36, 37, 38, 39, 40, 45, 46, 111, 144, 163, 165 };

    for (int vk = 0; vk < 256; ++vk)
        EXPECT_EQ (isExtendedKey (vk), extended.count (vk) == 1) << vk;

    // Key down is 0x0100 and release adds one; modifier bit 4 adds 4, so a release with bit 4 held
    // gives 0x0105.
    EXPECT_EQ (keyMessageNumber (false, 0), 0x0100u);
    EXPECT_EQ (keyMessageNumber (true, 0), 0x0101u);
    EXPECT_EQ (keyMessageNumber (false, 4), 0x0104u);
    EXPECT_EQ (keyMessageNumber (true, 4 | 1 | 2 | 8), 0x0105u);
    // Modifier bits 1, 2 and 8 leave the number alone, even combined.
    EXPECT_EQ (keyMessageNumber (false, 1 | 2 | 8), 0x0100u);

    // Low bits carry 1, bits 16-23 the scan code, bit 24 the extended flag and bit 31 release on
    // both paths; the root word adds bit 30 on release and bit 29 when modifier bit 4 is held. For
    // Alt+F up, 0x21 in bits 16-23 plus 1 gives 0x00210001, bit 31 makes 0x80210001, and bits 30
    // and 29 make the root word 0xE0210001.
    const struct { int scan, vk; bool up; int mods; std::uint32_t plugin, root; } cases[] = {
        { 0x21, 70, false, 4, 0x00210001u, 0x20210001u },        // Alt+F down
        { 0x21, 70, true, 4, 0x80210001u, 0xE0210001u },         // Alt+F up
        { 0x48, 38, false, 0, 0x01480001u, 0x01480001u },        // up arrow: extended
        { 0x148, 38, true, 0, 0x81480001u, 0xC1480001u },        // scan code keeps its low 8 bits
    };

    for (const auto& c : cases)
    {
        // The plugin word takes no modifiers, so Alt leaves it without bit 29.
        EXPECT_EQ (pluginWindowLParam (c.scan, c.vk, c.up), c.plugin);
        EXPECT_EQ (rootWindowLParam (c.scan, c.vk, c.up, c.mods), c.root);
    }
}

// Records what the forwarding does to the window system.
struct FakeWindows : WindowSystem
{
    // One recorded post, holding the arguments exactly as forwardKey passed them.
    struct Posted { WindowHandle window; unsigned message; int vk; std::uint32_t lParam; int modifiers; };

    // Only windows listed in roots have a root; 0 and any unknown handle such as 55 give 0, which
    // the forwarding treats as no root window.
    WindowHandle getRootWindow (WindowHandle w) override { return w == 0 ? 0 : roots.count (w) ? roots[w] : 0; }
    // Every window reports rootThread; with the default 1 it matches getCurrentThread, so no input
    // attach happens unless a test changes it.
    ThreadId getWindowThread (WindowHandle) override     { return rootThread; }
    ThreadId getCurrentThread() override                 { return 1; }
    WindowHandle getFocus() override                     { return focus; }
    bool attachThreadInput (ThreadId, ThreadId, bool attach) override
    {
        // The log records attach and detach in call order, and the return value lets a test make
        // attaching fail.
        log += attach ? "attach " : "detach ";
        return attachSucceeds;
    }
    void setForegroundWindow (WindowHandle w) override   { log += "foreground" + std::to_string (w) + " "; }
    void setFocus (WindowHandle w) override              { focus = w; log += "focus" + std::to_string (w) + " "; }
    bool isWindow (WindowHandle w) override              { return existing.count (w) == 1; }
    // Scan codes are 0x100 plus the key, so values above 0xff reach the flag-word builder and its
    // masking shows in the expected words: key 70 gives 0x146, which appears as 0x46.
    int mapVirtualKeyToScanCode (int vk) override        { return 0x100 + vk; }
    void postMessage (WindowHandle w, unsigned message, int vk, std::uint32_t lParam, int modifiers) override
    {
        log += "post ";
        posted.push_back ({ w, message, vk, lParam, modifiers });

        // Lets a test run code while a forward is still posting, to start a nested forward.
        if (onPost)
            onPost();
    }

    // Native window 10 has root 100, and 100 is its own root.
    std::map<WindowHandle, WindowHandle> roots { { 10, 100 }, { 100, 100 } };
    // Windows that isWindow reports as alive; 7 is the initial focus, so restoring it succeeds by
    // default.
    std::set<WindowHandle> existing { 10, 100, 7 };
    ThreadId rootThread = 1;
    bool attachSucceeds = true;
    // The window focused before a forward; the root path is expected to hand focus back to it
    // afterwards.
    WindowHandle focus = 7;
    std::string log;
    std::vector<Posted> posted;
    std::function<void()> onPost;
};

// The plugin-window path posts straight to the native window with no focus changes, and passes the
// modifiers separately from the flag word.
TEST (WebViewKeys, PluginWindowPathPostsToThePluginWindow)
{
    FakeWindows windows;
    forwardKey (windows, false, 10, 70, false, 4);   // Alt+F
    forwardKey (windows, false, 10, 70, true, 0);
    forwardKey (windows, false, 10, 83, false, 2 | 1);   // Ctrl+Shift+S: the window system gets the modifiers

    ASSERT_EQ (windows.posted.size(), 3u);
    EXPECT_EQ (windows.posted[0].window, 10u);
    EXPECT_EQ (windows.posted[0].message, 0x0104u);
    EXPECT_EQ (windows.posted[0].vk, 70);
    // One repeat in the low bits and scan code 0x146 masked to 0x46 in bits 16-23.
    EXPECT_EQ (windows.posted[0].lParam, 0x00000001u | ((0x100u + 70u) & 0xffu) << 16);
    EXPECT_EQ (windows.posted[0].lParam & (1u << 29), 0u);
    EXPECT_EQ (windows.posted[1].message, 0x0101u);
    EXPECT_NE (windows.posted[1].lParam & (1u << 31), 0u);
    // Release sets bit 31 but not bit 30 on the plugin path.
    EXPECT_EQ (windows.posted[1].lParam & (1u << 30), 0u);
    EXPECT_EQ (windows.posted[0].modifiers, 4);
    EXPECT_EQ (windows.posted[1].modifiers, 0);
    EXPECT_EQ (windows.posted[2].message, 0x0100u);
    EXPECT_EQ (windows.posted[2].modifiers, 2 | 1);
    // Only posts are logged: no foreground, focus or thread attach on this path.
    EXPECT_EQ (windows.log, "post post post ");
}

TEST (WebViewKeys, FilteredKeysAndMissingWindowsPostNothing)
{
    FakeWindows windows;

    for (int code : { 0, 91, 92, 108 })
        forwardKey (windows, false, 10, code, false, 0);

    forwardKey (windows, false, 0, 70, false, 0);   // no native window
    forwardKey (windows, true, 0, 70, false, 0);
    // 55 is not in roots, so the root path finds no root window and gives up before touching
    // focus.
    forwardKey (windows, true, 55, 70, false, 0);   // no root window
    EXPECT_TRUE (windows.posted.empty());

    // The guard was cleared each time: the next key goes through.
    forwardKey (windows, false, 10, 65, false, 0);
    EXPECT_EQ (windows.posted.size(), 1u);
}

// The root path brings the root window to the front, focuses it, posts, then hands focus back to
// the window that had it.
TEST (WebViewKeys, RootWindowPathFocusesPostsAndRestoresFocus)
{
    FakeWindows windows;
    forwardKey (windows, true, 10, 70, false, 4 | 2);

    ASSERT_EQ (windows.posted.size(), 1u);
    EXPECT_EQ (windows.posted[0].window, 100u);
    EXPECT_EQ (windows.posted[0].message, 0x0104u);
    EXPECT_EQ (windows.posted[0].modifiers, 4 | 2);
    // Modifier bit 4 sets bit 29 on the root path.
    EXPECT_NE (windows.posted[0].lParam & (1u << 29), 0u);
    // Focus moves to root 100 before the post and back to 7 only after it.
    EXPECT_EQ (windows.log, "foreground100 focus100 post focus7 ");
    EXPECT_EQ (windows.focus, 7u);

    // Release: bits 30 and 31; arrows left and right are never posted, up and down are, extended.
    windows.posted.clear();
    forwardKey (windows, true, 10, 70, true, 0);
    // Keys 37 and 39 post nothing here, so only three of the five forwards reach the window.
    forwardKey (windows, true, 10, 37, false, 0);
    forwardKey (windows, true, 10, 39, false, 0);
    forwardKey (windows, true, 10, 38, false, 0);
    forwardKey (windows, true, 10, 40, true, 0);
    ASSERT_EQ (windows.posted.size(), 3u);
    EXPECT_EQ (windows.posted[0].lParam & 0xC0000000u, 0xC0000000u);
    EXPECT_EQ (windows.posted[1].vk, 38);
    // Up arrow arrives with bit 24 set, since 38 is in the extended set.
    EXPECT_NE (windows.posted[1].lParam & (1u << 24), 0u);
    EXPECT_EQ (windows.posted[2].vk, 40);
}

// rootThread 2 differs from current thread 1, so the forward attaches input before focusing and
// detaches after posting.
TEST (WebViewKeys, RootFocusAcrossThreadsAttachesAndFallsBackWhenTheOldFocusIsGone)
{
    FakeWindows windows;
    windows.rootThread = 2;
    windows.focus = 99;   // a window that no longer exists by the time focus returns
    forwardKey (windows, true, 10, 65, false, 0);
    // Old focus 99 is not a window, so focus falls back to the native window 10.
    EXPECT_EQ (windows.log, "attach foreground100 focus100 post detach focus10 ");

    windows.log.clear();
    windows.attachSucceeds = false;
    windows.existing.erase (10);
    windows.focus = 99;
    forwardKey (windows, true, 10, 65, false, 0);
    // A failed attach is not undone with a detach, and with neither 99 nor 10 alive no focus is
    // restored.
    EXPECT_EQ (windows.log, "attach foreground100 focus100 post ");
}

TEST (WebViewKeys, AForwardThatStartsDuringAnotherIsDropped)
{
    FakeWindows windows;
    int nested = 0;
    windows.onPost = [&]
    {
        // Only the first post re-enters, so the nested forward cannot recurse without end.
        if (nested++ == 0)
            forwardKey (windows, false, 10, 66, false, 0);
    };

    forwardKey (windows, false, 10, 65, false, 0);
    ASSERT_EQ (windows.posted.size(), 1u);
    // Only the outer key 65 arrived; the nested 66 was dropped.
    EXPECT_EQ (windows.posted[0].vk, 65);

    windows.onPost = nullptr;
    // With the first forward finished the guard is clear again, so 67 goes through.
    forwardKey (windows, false, 10, 67, false, 0);
    EXPECT_EQ (windows.posted.size(), 2u);
}

} // namespace
