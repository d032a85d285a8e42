// Cost of the processor's per-block path (processed, skipped, bypassed and
// switching bypass) and of the look-ahead limiter, on stereo blocks of 512
// samples at 48 kHz. Items are samples per channel.
#include "Dsp/LookaheadLimiter.h"
#include "Processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr int benchRate = 48000;
constexpr int benchBlock = 512;

juce::AudioBuffer<float> programme (float level)
{
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < benchBlock; ++i)
            buffer.setSample (ch, i, level * ((float) std::sin (i * 0.031 + ch) + 0.3f * (random.nextFloat() - 0.5f)));
    return buffer;
}
} // namespace

// One limiter on hot programme material (the gain moves all the time).
static void LookaheadLimiterHot (benchmark::State& state)
{
    LookaheadLimiter limiter;
    limiter.setAttack (0.003f);
    limiter.setRelease (0.1f);
    limiter.setThreshold (-0.001f);
    limiter.setHold (0.0f);
    limiter.setInputGain (0.0f);
    limiter.prepare (benchRate, benchBlock, 2);
    limiter.reset();
    const auto source = programme (3.0f);
    juce::AudioBuffer<float> buffer (2, benchBlock);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        limiter.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}
BENCHMARK (LookaheadLimiterHot);

// The whole processor with its current engine, default parameters.
static void ProcessorBlock (benchmark::State& state)
{
    P p;
    p.stopActivityTimer();
    p.prepareToPlay (benchRate, benchBlock);
    const auto source = programme (0.5f);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}
BENCHMARK (ProcessorBlock);

// A block of silence that is skipped: one scan of the input.
static void ProcessorSkippedSilence (benchmark::State& state)
{
    P p;
    p.stopActivityTimer();
    p.prepareToPlay (benchRate, benchBlock);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < 100 && ! p.isSkippingSilence(); ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}
BENCHMARK (ProcessorSkippedSilence);

namespace
{
// A processor prepared for the benchmark blocks, with its own activity timer stopped.
std::unique_ptr<P> preparedProcessor()
{
    auto p = std::make_unique<P>();
    p->stopActivityTimer();
    p->prepareToPlay (benchRate, benchBlock);
    return p;
}
} // namespace

// The floor for a bypassed block: the block copied through a ring of the
// processor's latency with plain block copies.
static void PlainDelayedCopy (benchmark::State& state)
{
    const int delay = preparedProcessor()->getLatencySamples();
    std::vector<float> ring[2] { std::vector<float> ((size_t) delay), std::vector<float> ((size_t) delay) };
    std::vector<float> scratch ((size_t) benchBlock);
    auto buffer = programme (0.5f);

    for (auto _ : state)
    {
        // The ring holds the previous block's last `delay` samples (benchBlock > delay).
        for (int ch = 0; ch < 2; ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            float* r = ring[ch].data();
            std::copy (data, data + benchBlock, scratch.data());
            std::copy (r, r + delay, data);
            std::copy (scratch.data(), scratch.data() + benchBlock - delay, data + delay);
            std::copy (scratch.data() + benchBlock - delay, scratch.data() + benchBlock, r);
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}
BENCHMARK (PlainDelayedCopy);

// A block in a long bypass, the crossfade long over.
static void ProcessorBypassedBlock (benchmark::State& state)
{
    auto p = preparedProcessor();
    const auto source = programme (0.5f);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    while (! p->getBypassCrossfade().isBypassed())
    {
        buffer.makeCopyOf (source, true);
        p->processBlockBypassed (buffer, midi);
    }

    for (auto _ : state)
    {
        p->processBlockBypassed (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}
BENCHMARK (ProcessorBypassedBlock);

// The blocks of a switch into bypass (the crossfade) or out of it (the
// warm-up and the crossfade), timed alone; each iteration switches in, stays
// bypassed for a block and switches back. "block" is the time per switching
// block.
static void ProcessorBypassSwitching (benchmark::State& state)
{
    const bool into = state.range (0) == 1;
    auto p = preparedProcessor();
    const auto source = programme (0.5f);
    juce::AudioBuffer<float> buffer (2, benchBlock);
    juce::MidiBuffer midi;
    int64_t blocks = 0;

    auto run = [&] (bool bypassed, bool timed, std::function<bool()> done)
    {
        double seconds = 0.0;
        do
        {
            buffer.makeCopyOf (source, true);
            const auto start = std::chrono::steady_clock::now();
            if (bypassed)
                p->processBlockBypassed (buffer, midi);
            else
                p->processBlock (buffer, midi);
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            if (timed)
            {
                seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
                ++blocks;
            }
        }
        while (! done());
        return seconds;
    };

    for (auto _ : state)
    {
        double seconds = run (true, into, [&] { return p->getBypassCrossfade().isBypassed(); });
        run (true, false, [] { return true; });
        seconds += run (false, ! into, [&] { return p->getBypassCrossfade().isProcessed(); });
        state.SetIterationTime (seconds);
    }
    state.SetItemsProcessed (blocks * benchBlock);
    state.counters["block"] = benchmark::Counter ((double) blocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["blocks"] = benchmark::Counter ((double) blocks, benchmark::Counter::kAvgIterations);
}
BENCHMARK (ProcessorBypassSwitching)->ArgName ("into")->Arg (1)->Arg (0)->UseManualTime();
