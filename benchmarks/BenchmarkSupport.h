#pragma once

// Helpers shared by the audio benchmarks: a stereo noise block, the
// real-time counter, and the loop that drives a mode or the engine with held
// or moving bake and modulation.

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace BenchmarkSupport
{
// White noise in [-level, level] on both channels, from a fixed seed.
inline juce::AudioBuffer<float> stereoNoise (int numSamples, float level, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::Random random (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

// Items are samples per channel; realtime_x is how many seconds of audio one
// second of CPU time processes.
inline void reportRealTime (benchmark::State& state, int samplesPerIteration, double sampleRate)
{
    const auto samples = (double) state.iterations() * samplesPerIteration;
    state.SetItemsProcessed ((int64_t) samples);
    state.counters["realtime_x"] = benchmark::Counter (samples / sampleRate, benchmark::Counter::kIsRate);
}

// What the bake-and-modulation drive holds or moves.
struct DriveSettings
{
    float heldBake, heldModulation;
    int automationPeriodBlocks; // moving: bake rises over this many blocks, modulation falls
};

// Drives anything with setBake, setModulation and process over a repeated
// noise block; state.range (0) != 0 moves bake and modulation every block.
template <typename Target>
void driveBakeAndModulation (benchmark::State& state, Target& target, const juce::AudioBuffer<float>& source,
                             double sampleRate, DriveSettings settings)
{
    const bool automated = state.range (0) != 0;
    juce::AudioBuffer<float> buffer (source.getNumChannels(), source.getNumSamples());
    int block = 0;

    for (auto _ : state)
    {
        const float phase = (float) (block++ % settings.automationPeriodBlocks) / (float) settings.automationPeriodBlocks;
        target.setBake (automated ? phase : settings.heldBake);
        target.setModulation (automated ? 1.0f - phase : settings.heldModulation);
        buffer.makeCopyOf (source, true);
        target.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportRealTime (state, source.getNumSamples(), sampleRate);
}
} // namespace BenchmarkSupport
