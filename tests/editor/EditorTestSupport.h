#pragma once

// Helpers for tests that run the real browser: pumping JUCE's message loop,
// running scripts in the page, finding the helper process and its children.

#include "WebBrowserComponent.h"
#include "support/ProcessWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>


namespace editor_test
{

using process_watch::pumpUntil;
using process_watch::pumpFor;
using process_watch::pumpWhileHelpersWork;
using process_watch::pumpWhileProgressing;
using process_watch::helperProcesses;
using process_watch::helperProcessTree;
using process_watch::waitUntilGone;
using process_watch::hangTimeoutMs;

// Gives evaluate() no time limit of its own: it waits while the helper and its
// page keep working.
constexpr int whileThePageWorks = 0;

// Runs a script in the page and waits for its value. With a time limit, for
// tests that expect no answer; without, the page is waited for while it works.
inline std::optional<juce::var> evaluate (webview::WebBrowserComponent& view, const juce::String& script,
                                          int timeoutMs = whileThePageWorks)
{
    struct Outcome { bool done = false; webview::EvaluationResult result; };
    auto outcome = std::make_shared<Outcome>();
    view.evaluateJavascript (script, [outcome] (const webview::EvaluationResult& r)
    {
        outcome->result = r;
        outcome->done = true;
    });

    const auto answered = timeoutMs == whileThePageWorks ? pumpWhileHelpersWork ([&] { return outcome->done; })
                                                         : pumpUntil ([&] { return outcome->done; }, timeoutMs);

    if (! answered || ! outcome->result.ok)
        return std::nullopt;

    return outcome->result.result;
}

// Waits until the script's value is true, while the page keeps working.
inline bool waitForPage (webview::WebBrowserComponent& view, const juce::String& condition)
{
    return pumpWhileHelpersWork ([&]
    {
        const auto v = evaluate (view, "(" + condition + ") === true");
        return v.has_value() && (bool) *v;
    });
}

// Counts the page's animation frames from its first run on and gives the count.
inline const char* const frameCounterScript =
    "(() => { if (! window.__testFrames) { window.__testFrames = { n: 0 };"
    " const tick = () => { window.__testFrames.n++; requestAnimationFrame (tick); };"
    " requestAnimationFrame (tick); } return window.__testFrames.n; })()";

// The page's animation frames counted so far (-1 when the page did not answer).
inline int framesDrawn (webview::WebBrowserComponent& view)
{
    return (int) evaluate (view, frameCounterScript).value_or (-1);
}

// Waits until the page has drawn this many more animation frames; fails only
// when it stops drawing (however slowly it draws on a loaded machine).
inline bool waitForFrames (webview::WebBrowserComponent& view, int frames)
{
    const auto start = framesDrawn (view);
    auto now = start;

    if (start < 0)
        return false;

    return pumpWhileProgressing ([&]
    {
        now = framesDrawn (view);
        return now >= start + frames;
    }, [&] { return (long long) now; });
}

inline int openDescriptorCount()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/fd"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

// A zip of the files under a folder, entry names relative to it.
inline juce::MemoryBlock zipFolder (const juce::File& folder)
{
    juce::ZipFile::Builder builder;

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
        builder.addFile (file, 9, file.getRelativePathFrom (folder));

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

} // namespace editor_test
