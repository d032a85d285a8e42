// The editor with its real browser (needs an X display, e.g. xvfb-run):
// time from opening the editor to the page's "browserReady", the memory of
// the helper and WebKit's processes, one page round trip, the time closing the
// editor takes on the message thread, and what an open editor costs while
// nobody touches it, shown and with its window hidden.
//
//   xvfb-run -a ./build/benchmarks/tolp_benchmarks --benchmark_filter=Editor
#include <benchmark/benchmark.h>

#include "Editor/PersistentWebViewState.h"
#include "Editor/UI.h"
#include "HelperPlatform.h"
#include "editor/EditorTestSupport.h"
#include "input/RealInput.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using process_watch::childrenOf;
using process_watch::helperProcessTree;
using process_watch::pumpFor;
using process_watch::pumpUntil;

namespace
{

// Proportional set size in kB of one process.
long processPssKb (int pid)
{
    long total = 0;
    std::ifstream rollup ("/proc/" + std::to_string (pid) + "/smaps_rollup");
    std::string line;

    while (std::getline (rollup, line))
        if (line.rfind ("Pss:", 0) == 0)
            total += std::atol (line.c_str() + 4);

    return total;
}

// The same for a process and everything below it.
long treePssKb (int pid)
{
    auto total = processPssKb (pid);

    for (auto child : childrenOf (pid))
        total += treePssKb (child);

    return total;
}

// CPU time in clock ticks, user and system, of a running process.
long cpuTicks (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;

    if (! std::getline (stat, line))
        return 0;

    // Fields after the command name: state is field 3, utime and stime are 14 and 15.
    std::istringstream fields (line.substr (line.rfind (')') + 2));
    std::string field;
    long utime = 0, stime = 0;

    for (int index = 3; index <= 15 && fields >> field; ++index)
    {
        if (index == 14) utime = std::atol (field.c_str());
        if (index == 15) stime = std::atol (field.c_str());
    }

    return utime + stime;
}

long helperTreeTicks()
{
    long total = 0;

    for (auto pid : helperProcessTree())
        total += cpuTicks (pid);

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

namespace
{

struct IdleFigures
{
    double cores = 0, framesPerSecond = 0, pssMB = 0;
};

long helperTreePssKb()
{
    long total = 0;

    for (auto pid : helperProcessTree())
        total += processPssKb (pid);

    return total;
}

// Pumps the message loop for the given time, measuring the CPU used by the
// helper and WebKit's processes, the frames the page drew meanwhile, and their
// memory (the mean of four samples: it moves as the page's heap is collected).
IdleFigures measureIdle (UI& editor, int milliseconds)
{
    auto& view = *editor.getWebView();
    const auto framesBefore = editor_test::evaluate (view, editor_test::frameCounterScript).value_or (0);
    const auto ticksBefore = helperTreeTicks();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    long pssSum = 0;

    for (int quarter = 0; quarter < 4; ++quarter)
    {
        pumpFor (milliseconds / 4);
        pssSum += helperTreePssKb();
    }

    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    const auto ticks = helperTreeTicks() - ticksBefore;
    const auto framesAfter = editor_test::evaluate (view, editor_test::frameCounterScript).value_or (0);

    IdleFigures figures;
    figures.cores = (double) ticks / (double) sysconf (_SC_CLK_TCK) / seconds;
    figures.framesPerSecond = ((double) (int) framesAfter - (double) (int) framesBefore) / seconds;
    figures.pssMB = (double) pssSum / 4.0 / 1024.0;
    return figures;
}

// The page open and untouched in a host's window of the given size, then with
// that window unmapped by the host (the editor is not told): CPU cores of the
// helper and its web processes over 8 s each, the page's frames per second,
// the CPU time per frame, and their memory (PSS). The iteration time is the
// open phase's.
void BM_EditorIdleCost (benchmark::State& state)
{
    if (! prepare (state))
        return;

    // The sizes set here are not the user's: keep them out of the user's settings.
    const auto settingsFolder = juce::File::createTempFile ("tolp-benchmark");
    const auto* previousConfigHome = std::getenv ("XDG_CONFIG_HOME");
    const std::string savedConfigHome = previousConfigHome != nullptr ? previousConfigHome : "";
    setenv ("XDG_CONFIG_HOME", settingsFolder.getFullPathName().toRawUTF8(), 1);
    const auto width = (int) state.range (0), height = (int) state.range (1);
    real_input::Connection x;
    const real_input::ClientWindow host (x, 0, 0, width, height);
    P plugin;
    IdleFigures open, hidden, shownAgain;

    for (auto _ : state)
    {
        std::unique_ptr<UI> editor (dynamic_cast<UI*> (plugin.createEditor()));
        editor->setSize (width, height);
        editor->addToDesktop (0, (void*) host.handle());
        editor->setVisible (true);

        if (! pumpUntil ([&] { return editor->isPageReady(); }, 60000))
        {
            state.SkipWithError ("the page never called browserReady");
            break;
        }

        // Let the start-up work and the first frames' easings pass.
        pumpFor (3000);

        open = measureIdle (*editor, 8000);
        state.SetIterationTime (8.0);

        host.setMapped (false);
        pumpFor (1000);
        hidden = measureIdle (*editor, 8000);

        host.setMapped (true);
        pumpFor (1000);
        shownAgain = measureIdle (*editor, 2000);
        editor.reset();
    }

    state.counters["open_cores"] = open.cores;
    state.counters["open_cpu_ms_per_frame"] = open.framesPerSecond > 0 ? open.cores * 1000.0 / open.framesPerSecond : 0.0;
    state.counters["open_fps"] = open.framesPerSecond;
    state.counters["hidden_cores"] = hidden.cores;
    state.counters["hidden_fps"] = hidden.framesPerSecond;
    state.counters["shown_again_fps"] = shownAgain.framesPerSecond;
    state.counters["open_pss_MB"] = open.pssMB;
    state.counters["hidden_pss_MB"] = hidden.pssMB;
    settingsFolder.deleteRecursively();

    if (previousConfigHome != nullptr)
        setenv ("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
    else
        unsetenv ("XDG_CONFIG_HOME");
}

BENCHMARK (BM_EditorIdleCost)->Args ({ 726, 600 })->Args ({ 968, 800 })
    ->UseManualTime()->Unit (benchmark::kSecond)->Iterations (1);

} // namespace
