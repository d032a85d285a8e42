// The editor with its real browser (needs an X display, e.g. xvfb-run):
// time from opening the editor to the page's "browserReady", the memory of
// the helper and WebKit's processes, one page round trip, and the time closing
// the editor takes on the message thread.
//
//   xvfb-run -a ./build/benchmarks/tolp_benchmarks --benchmark_filter=Editor
#include <benchmark/benchmark.h>

#include "Editor/PersistentWebViewState.h"
#include "Editor/UI.h"
#include "HelperPlatform.h"
#include "editor/EditorTestSupport.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using process_watch::childrenOf;
using process_watch::pumpUntil;

namespace
{

// Proportional set size in kB of a process and everything below it.
long treePssKb (int pid)
{
    long total = 0;
    std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
    std::string line;

    while (std::getline (rollup, line))
        if (line.rfind ("Pss:", 0) == 0)
            total += std::atol (line.c_str() + 4);

    for (auto child : childrenOf (pid))
        total += treePssKb (child);

    return total;
}

int ignoreXError (void*, void*) { return 0; }

// A console program has no tolerant X error handler of its own; JUCE has
// loaded libX11 by now, so its handler setter is found there.
void installTolerantXErrorHandler()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set (ignoreXError);
}

bool prepare (benchmark::State& state)
{
    if (! webview::isDisplayAvailable())
    {
        state.SkipWithError ("no X display (run under xvfb-run)");
        return false;
    }

    installTolerantXErrorHandler();

    // The helper built into the VST3 bundle folder of this build.
    const auto buildDir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    const auto helpers = buildDir.getChildFile ("TOLP_artefacts").findChildFiles (juce::File::findFiles, true, webview::helperProgramName);

    if (helpers.isEmpty())
    {
        state.SkipWithError ("web-view helper not built");
        return false;
    }

    webview::setHelperExecutable (helpers.getFirst());
    return true;
}

juce::MemoryBlock fixtureBundle()
{
    // The compiler names this file relative to the build folder.
    const auto buildDir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    return editor_test::zipFolder (buildDir.getChildFile (__FILE__).getParentDirectory().getParentDirectory()
                                           .getChildFile ("tests/editor/fixture"));
}

// Opens an editor of the plug-in on the desktop and waits for "browserReady";
// null, with the benchmark skipped, when the page never says it is ready.
std::unique_ptr<UI> openEditorToReady (P& plugin, benchmark::State& state)
{
    std::unique_ptr<UI> editor (dynamic_cast<UI*> (plugin.createEditor()));
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);

    if (pumpUntil ([&] { return editor->isPageReady(); }, 60000))
        return editor;

    state.SkipWithError ("the page never called browserReady");
    return nullptr;
}

// Opens the editor on the desktop and waits for "browserReady".
void openToReady (benchmark::State& state, bool useFixturePage)
{
    if (! prepare (state))
        return;

    const auto bundle = fixtureBundle();

    if (useFixturePage)
        P::PersistentWebViewState::setBundleForTesting (bundle.getData(), bundle.getSize());

    P plugin;
    long pssKb = 0;

    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto editor = openEditorToReady (plugin, state);

        if (editor == nullptr)
            break;

        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        long helpersKb = 0;
        for (auto child : childrenOf (getpid()))
            helpersKb += treePssKb (child);

        pssKb = helpersKb;
        editor.reset();
    }

    P::PersistentWebViewState::setBundleForTesting (nullptr, 0);
    state.counters["helper_pss_MB"] = (double) pssKb / 1024.0;
}

void BM_EditorOpenToBrowserReady_EmbeddedPage (benchmark::State& state) { openToReady (state, false); }
void BM_EditorOpenToBrowserReady_SmallPage (benchmark::State& state)    { openToReady (state, true); }

BENCHMARK (BM_EditorOpenToBrowserReady_EmbeddedPage)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_EditorOpenToBrowserReady_SmallPage)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

// A script to the page and its result back: the bridge's round trip.
void BM_EditorPageRoundTrip (benchmark::State& state)
{
    if (! prepare (state))
        return;

    const auto bundle = fixtureBundle();
    P::PersistentWebViewState::setBundleForTesting (bundle.getData(), bundle.getSize());
    P plugin;
    auto editor = openEditorToReady (plugin, state);

    if (editor != nullptr)
    {
        for (auto _ : state)
        {
            bool done = false;
            editor->getWebView()->evaluateJavascript ("1 + 1", [&done] (const webview::EvaluationResult&) { done = true; });
            pumpUntil ([&] { return done; }, 5000);
        }
    }

    editor.reset();
    P::PersistentWebViewState::setBundleForTesting (nullptr, 0);
}

BENCHMARK (BM_EditorPageRoundTrip)->Unit (benchmark::kMillisecond);

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

// Time on the message thread to close an editor whose page is running: the
// host deletes the editor and waits for nothing. With a hung helper (stopped
// here) closing must not wait either.
void closeEditor (benchmark::State& state, bool helperHung)
{
    if (! prepare (state))
        return;

    P plugin;
    std::vector<double> closeMs, closeCpuMs;

    for (auto _ : state)
    {
        auto editor = openEditorToReady (plugin, state);

        if (editor == nullptr)
            break;

        const auto helpers = process_watch::helperProcesses();

        if (helperHung)
            for (auto pid : helpers)
                kill (pid, SIGSTOP);

        const auto cpuStart = threadCpuMs();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        editor.reset();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        state.SetIterationTime (elapsed / 1000.0);
        closeMs.push_back (elapsed);
        closeCpuMs.push_back (threadCpuMs() - cpuStart);

        // Not timed: the helper leaves (or is stopped) before the next round.
        if (! process_watch::waitUntilGone (helpers, 10000))
        {
            state.SkipWithError ("the helper never went away");
            break;
        }
    }

    if (! closeMs.empty())
    {
        std::sort (closeMs.begin(), closeMs.end());
        state.counters["close_median_ms"] = closeMs[closeMs.size() / 2];
        state.counters["close_max_ms"] = closeMs.back();
        std::sort (closeCpuMs.begin(), closeCpuMs.end());
        state.counters["close_cpu_median_ms"] = closeCpuMs[closeCpuMs.size() / 2];
    }
}

void BM_EditorClose (benchmark::State& state)           { closeEditor (state, false); }
void BM_EditorClose_HungHelper (benchmark::State& state) { closeEditor (state, true); }

BENCHMARK (BM_EditorClose)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (9);
BENCHMARK (BM_EditorClose_HungHelper)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);

} // namespace
