// Cost of the processor's per-block path and of the look-ahead limiter, on
// stereo blocks of 512 samples at 48 kHz. Items are samples per channel.
#include "Dsp/LookaheadLimiter.h"
#include "Processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <cmath>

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
