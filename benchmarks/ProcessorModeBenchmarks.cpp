// The whole processor (P::processBlock) per mode, through its public
// interface only, so the same source measures any version of it:
//
// ProcessorMode/<mode>/static|automated: 48 kHz stereo, 512-sample blocks,
//   bake 60, modulation 60, noise 50; "automated" moves bake, high cut and
//   low cut every block. realtime_x: seconds of audio per second of CPU.
// ProcessorWorstBlock/<mode>/block:N: 60 s of audio in that mode with
//   automation, one-second visits to the other modes, parameter jumps, silent
//   gaps long enough to be skipped and a bypassed stretch, from a freshly
//   prepared processor, run five times. A block's cost is the median of its
//   thread CPU times over the runs. Reports the slowest block while the mode
//   is selected (the first block, the restarts after silence and bypass, the
//   switches back into the mode and the jumps included) next to the mean of
//   the blocks the engine ran in the mode; slowest_own_over_mean leaves out
//   the blocks that still fade the visited mode out after a switch back. A
//   switch into a visited mode counts in that mode's own run.
// ProcessorInstanceCost: memory and construction time of each extra
//   constructed and prepared instance (run it on its own for the memory
//   figures: memory freed by earlier benchmarks is reused).
#include "BenchmarkSupport.h"

#include "Processor/PluginProcessor.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int benchRate = 48000;
constexpr int benchBlock = 512;
const char* const modeNames[] = { "Egg", "Chicken", "Fish", "Mushroom", "Pizza" };

void setParameter (P& p, const char* id, float value)
{
    auto* parameter = p.getValueTreeState().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A prepared processor in a mode with bake 60, modulation 60, noise 50 and
// the noise before the filters, its random sources seeded.
std::unique_ptr<P> makeProcessor (int mode, int blockSize)
{
    auto p = std::make_unique<P>();
    p->stopActivityTimer();
    p->seedRandomSourcesForTesting (1);
    setParameter (*p, Parameters::mode, (float) mode);
    setParameter (*p, Parameters::bake, 60.0f);
    setParameter (*p, Parameters::modulation, 60.0f);
    setParameter (*p, Parameters::noise, 50.0f);
    setParameter (*p, Parameters::noiseMode, 0.0f);
    p->prepareToPlay (benchRate, blockSize);
    return p;
}

// Tones and noise that never fall silent, long enough not to repeat within a block pattern.
juce::AudioBuffer<float> makeProgramme (int numSamples)
{
    auto buffer = BenchmarkSupport::stereoNoise (numSamples, 0.08f, 5);
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = (double) i / benchRate;
        buffer.addSample (0, i, (float) (0.3 * std::sin (twoPi * 220.0 * t) + 0.1 * std::sin (twoPi * 3300.0 * t)));
        buffer.addSample (1, i, (float) (0.25 * std::sin (twoPi * 330.0 * t + 1.0) + 0.1 * std::sin (twoPi * 4400.0 * t)));
    }
    return buffer;
}

// The automation of the "automated" runs at time t: bake, high cut and low cut sweep.
void automate (P& p, double t)
{
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double u = 0.5 + 0.5 * std::sin (twoPi * 0.5 * t);
    setParameter (p, Parameters::bake, (float) (30.0 + 60.0 * u));
    setParameter (p, Parameters::highCut, (float) (2000.0 * std::pow (10.0, u)));
    setParameter (p, Parameters::lowCut, (float) (30.0 * std::pow (10.0, 1.0 - u)));
}

void processorMode (benchmark::State& state, int mode, bool automated)
{
    auto p = makeProcessor (mode, benchBlock);
    const auto source = makeProgramme (benchRate * 2);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    int position = 0;
    long block = 0;

    const auto nextBlock = [&]
    {
        if (automated)
            automate (*p, (double) block * benchBlock / benchRate);
        ++block;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, source, c, position, benchBlock);
        position = (position + benchBlock) % (source.getNumSamples() - benchBlock);
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    };

    // Past the start-up (restart, crossfade, ramps).
    for (int i = 0; i < benchRate / benchBlock; ++i)
        nextBlock();

    for (auto _ : state)
        nextBlock();

    BenchmarkSupport::reportRealTime (state, benchBlock, benchRate);
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// The 60 s schedule of the worst-case run, repeating every 10 s.
struct WorstCaseSchedule
{
    int mode;

    // 7.0 to 9.5 s of each 10: silence, parameters held so that the skip starts.
    static bool silent (double t) { return std::fmod (t, 10.0) >= 7.0 && std::fmod (t, 10.0) < 9.5; }

    // Half a second of bypass in the fourth period.
    static bool bypassed (double t) { return t >= 35.0 && t < 35.5; }

    // 3 to 4 s of each 10: another mode, a different one each period.
    int modeAt (double t) const
    {
        const auto period = (int) (t / 10.0);
        const double inPeriod = std::fmod (t, 10.0);
        return inPeriod >= 3.0 && inPeriod < 4.0 ? (mode + 1 + period % 4) % 5 : mode;
    }

    void apply (P& p, double t) const
    {
        const double at = silent (t) ? 7.0 + 10.0 * std::floor (t / 10.0) : t;
        setParameter (p, Parameters::mode, (float) modeAt (at));
        automate (p, at);

        // A jump of the high cut and of modulation for half a second at 1.5 s of each period.
        const double inPeriod = std::fmod (at, 10.0);
        const bool jumped = inPeriod >= 1.5 && inPeriod < 2.0;
        setParameter (p, Parameters::modulation, jumped ? 100.0f : 60.0f);
        if (jumped)
            setParameter (p, Parameters::highCut, 400.0f);
    }
};

// Thread CPU time of every block of one run of the schedule from a freshly
// prepared processor, and which blocks the processor skipped.
struct ScheduleRun
{
    std::vector<double> seconds;
    std::vector<bool> skipped;
    int restarts = 0;
};

ScheduleRun runSchedule (const WorstCaseSchedule& schedule, int blockSize, int numBlocks, const juce::AudioBuffer<float>& source)
{
    auto p = makeProcessor (schedule.mode, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    ScheduleRun run;

    for (int b = 0; b < numBlocks; ++b)
    {
        const double t = (double) b * blockSize / benchRate;
        schedule.apply (*p, t);

        if (schedule.silent (t))
            buffer.clear();
        else
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, source, c, (b * blockSize) % (source.getNumSamples() - blockSize), blockSize);

        const double start = threadCpuSeconds();
        if (WorstCaseSchedule::bypassed (t))
            p->processBlockBypassed (buffer, midi);
        else
            p->processBlock (buffer, midi);
        run.seconds.push_back (threadCpuSeconds() - start);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        run.skipped.push_back (p->isSkippingSilence());
    }

    run.restarts = p->getEngineRestartCount();
    return run;
}

void processorWorstBlock (benchmark::State& state, int mode)
{
    // Each block's cost is its median over several runs: a block counts as
    // slow when it is slow in most runs, not when the loaded machine happened
    // to interrupt it once.
    constexpr int runs = 5;
    // A switch back into the mode first fades the visited mode out, over the
    // engine's 35 ms crossfade: those blocks still run the visited mode.
    const int fadeOutSamples = (int) ((float) benchRate * 0.035f);

    const int blockSize = (int) state.range (0);
    const int numBlocks = 60 * benchRate / blockSize;
    const auto source = makeProgramme (benchRate * 2);
    const WorstCaseSchedule schedule { mode };
    std::vector<ScheduleRun> results;

    for (auto _ : state)
    {
        results.clear();
        double total = 0.0;
        for (int r = 0; r < runs; ++r)
        {
            results.push_back (runSchedule (schedule, blockSize, numBlocks, source));
            for (double seconds : results.back().seconds)
                total += seconds;
        }
        state.SetIterationTime (total / runs);
    }

    double slowest = 0.0, slowestAt = 0.0, slowestOwn = 0.0, slowestOfAll = 0.0, modeSum = 0.0;
    int modeBlocks = 0, skippedBlocks = 0, switchBack = -numBlocks;
    std::vector<double> costs (runs);
    std::vector<double> firstBlocks;

    for (int b = 0; b < numBlocks; ++b)
    {
        const double t = (double) b * blockSize / benchRate;
        for (int r = 0; r < runs; ++r)
            costs[(size_t) r] = results[(size_t) r].seconds[(size_t) b];
        std::nth_element (costs.begin(), costs.begin() + runs / 2, costs.end());
        const double cost = costs[(size_t) runs / 2];
        const bool skipped = results.front().skipped[(size_t) b];
        skippedBlocks += skipped ? 1 : 0;
        slowestOfAll = std::max (slowestOfAll, cost);
        if (b == 0)
            state.counters["first_block_us"] = 1.0e6 * cost;

        if (schedule.modeAt (t) != mode)
            continue;
        if (b > 0 && schedule.modeAt (t - (double) blockSize / benchRate) != mode)
            switchBack = b;
        if (cost > slowest)
        {
            slowest = cost;
            slowestAt = t;
        }
        if ((b - switchBack) * blockSize <= fadeOutSamples)
            continue;
        slowestOwn = std::max (slowestOwn, cost);
        if (! WorstCaseSchedule::bypassed (t) && ! skipped)
        {
            modeSum += cost;
            ++modeBlocks;
        }
    }

    const double mean = modeSum / std::max (modeBlocks, 1);
    state.counters["mean_us"] = 1.0e6 * mean;
    state.counters["slowest_us"] = 1.0e6 * slowest;
    state.counters["slowest_over_mean"] = slowest / mean;
    state.counters["slowest_at_s"] = slowestAt;
    state.counters["slowest_own_over_mean"] = slowestOwn / mean;
    state.counters["slowest_any_mode_us"] = 1.0e6 * slowestOfAll;
    state.counters["skipped_blocks"] = skippedBlocks;
    state.counters["engine_restarts"] = results.empty() ? 0 : results.front().restarts;
}

// Rss and Pss of the whole process, in bytes.
struct ProcessMemory
{
    double rss = 0.0, pss = 0.0;

    static ProcessMemory now()
    {
        ProcessMemory memory;
        std::ifstream rollup ("/proc/self/smaps_rollup");
        std::string line;
        while (std::getline (rollup, line))
        {
            // "Rss:   1744 kB"
            const auto kilobytes = [&line] { return 1024.0 * std::atof (line.c_str() + line.find (':') + 1); };
            if (line.rfind ("Rss:", 0) == 0)
                memory.rss = kilobytes();
            else if (line.rfind ("Pss:", 0) == 0)
                memory.pss = kilobytes();
        }
        return memory;
    }
};

double heapInUse()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

void processorInstanceCost (benchmark::State& state)
{
    constexpr int extraInstances = 8;
    const auto source = makeProgramme (benchBlock);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // The first instance carries any one-time cost of the process.
        std::vector<std::unique_ptr<P>> instances;
        instances.push_back (makeProcessor (4, benchBlock));

        const auto memoryBefore = ProcessMemory::now();
        const double heapBefore = heapInUse();
        double constructionSeconds = 0.0;

        for (int i = 0; i < extraInstances; ++i)
        {
            const auto start = std::chrono::steady_clock::now();
            instances.push_back (makeProcessor (i % 5, benchBlock));
            constructionSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

            // One block, as a host does right after activation.
            juce::AudioBuffer<float> buffer (source);
            instances.back()->processBlock (buffer, midi);
        }

        const auto memoryAfter = ProcessMemory::now();
        const double heapAfter = heapInUse();
        state.SetIterationTime (constructionSeconds);
        state.counters["ms_per_instance"] = 1.0e3 * constructionSeconds / extraInstances;
        state.counters["pss_mb_per_instance"] = (memoryAfter.pss - memoryBefore.pss) / extraInstances / 1.0e6;
        state.counters["rss_mb_per_instance"] = (memoryAfter.rss - memoryBefore.rss) / extraInstances / 1.0e6;
        state.counters["heap_mb_per_instance"] = (heapAfter - heapBefore) / extraInstances / 1.0e6;
    }
}

const bool registered = []
{
    for (int mode = 0; mode < 5; ++mode)
    {
        const std::string name = modeNames[mode];
        benchmark::RegisterBenchmark (("ProcessorMode/" + name + "/static").c_str(), processorMode, mode, false);
        benchmark::RegisterBenchmark (("ProcessorMode/" + name + "/automated").c_str(), processorMode, mode, true);
    }
    for (int mode = 0; mode < 5; ++mode)
        benchmark::RegisterBenchmark (("ProcessorWorstBlock/" + std::string (modeNames[mode])).c_str(), processorWorstBlock, mode)
            ->ArgName ("block")->Arg (512)->Arg (1024)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("ProcessorInstanceCost", processorInstanceCost)
        ->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
