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
using process_watch::helperProcesses;
using process_watch::helperProcessTree;
using process_watch::waitUntilGone;

// Runs a script in the page and waits for its value.
inline std::optional<juce::var> evaluate (webview::WebBrowserComponent& view, const juce::String& script,
                                          int timeoutMs = 5000)
{
    struct Outcome { bool done = false; webview::EvaluationResult result; };
    auto outcome = std::make_shared<Outcome>();
    view.evaluateJavascript (script, [outcome] (const webview::EvaluationResult& r)
    {
        outcome->result = r;
        outcome->done = true;
    });

    if (! pumpUntil ([&] { return outcome->done; }, timeoutMs) || ! outcome->result.ok)
        return std::nullopt;

    return outcome->result.result;
}

// Waits until the script's value is true.
inline bool waitForPage (webview::WebBrowserComponent& view, const juce::String& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        if (auto v = evaluate (view, "(" + condition + ") === true", 2000); v.has_value() && (bool) *v)
            return true;

        pumpFor (20);
    }

    return false;
}

// Counts the page's animation frames from its first run on and gives the count.
inline const char* const frameCounterScript =
    "(() => { if (! window.__testFrames) { window.__testFrames = { n: 0 };"
    " const tick = () => { window.__testFrames.n++; requestAnimationFrame (tick); };"
    " requestAnimationFrame (tick); } return window.__testFrames.n; })()";

// Waits until the page has drawn this many more animation frames.
inline bool waitForFrames (webview::WebBrowserComponent& view, int frames, int timeoutMs)
{
    const auto start = (int) evaluate (view, frameCounterScript).value_or (-1);

    if (start < 0)
        return false;

    return waitForPage (view, "window.__testFrames.n >= " + juce::String (start + frames), timeoutMs);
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
