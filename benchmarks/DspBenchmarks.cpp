// Per-sample cost of the DSP building blocks. Each benchmark processes one
// block of 512 stereo samples per iteration; items are samples (per channel).
#include "Dsp/ButterworthLowPassFilter.h"
#include "Dsp/EnvelopeFollower.h"
#include "LinearRamp.h"
#include "Dsp/ModulationGenerator.h"
#include "BiquadFilter.h"
#include "Compressor.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
    constexpr int blockSize = 512;
    constexpr double sampleRate = 48000.0;

    juce::AudioBuffer<float> testSignal()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::Random random (1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.5f * (float) std::sin (i * 0.05 + ch) + 0.1f * (random.nextFloat() - 0.5f));
        return buffer;
    }
}

// The engine's high cut. With argument 1 the cut-off follows a 50 ms ramp
// and moves every sample, so the ten sections are retuned per sample; with 0
// it stands still (setCutoff returns at once).
static void ButterworthCascade (benchmark::State& state)
{
    const bool gliding = state.range (0) != 0;
    ButterworthLowPassFilter filter (20000.0f);
    filter.prepare ((float) sampleRate, blockSize, 2);
    LinearRamp cutoff (2000.0f);
    cutoff.reset (sampleRate, (double) 0.05f);
    auto signal = testSignal();
    bool up = true;

    for (auto _ : state)
    {
        if (gliding && ! cutoff.isSmoothing())
        {
            cutoff.setTargetValue (up ? 18000.0f : 2000.0f);
            up = ! up;
        }
        for (int i = 0; i < blockSize; ++i)
        {
            filter.setCutoff (cutoff.getNextValue());
            for (int ch = 0; ch < 2; ++ch)
            {
                float x = signal.getSample (ch, i);
                filter.processSample (x, ch);
                benchmark::DoNotOptimize (x);
            }
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (ButterworthCascade)->ArgName ("gliding")->Arg (1)->Arg (0);

// A high cut gliding between 2 and 18 kHz over 50 ms, back and forth, a block at a time.
struct CutoffSweep
{
    CutoffSweep() { cutoff.reset (sampleRate, (double) 0.05f); }

    void next (float (&cutoffs)[blockSize])
    {
        if (! cutoff.isSmoothing())
        {
            cutoff.setTargetValue (up ? 18000.0f : 2000.0f);
            up = ! up;
        }
        for (auto& value : cutoffs)
            value = cutoff.getNextValue();
    }

    LinearRamp cutoff { 2000.0f };
    bool up = true;
};

// The engine's way through a glide of the high cut: a block of cut-offs
// (each sample's) and both channels at once, as in EffectEngine::process.
static void ButterworthGlidingBlock (benchmark::State& state)
{
    ButterworthLowPassFilter filter (20000.0f);
    filter.prepare ((float) sampleRate, blockSize, 2);
    CutoffSweep sweep;
    auto signal = testSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);
    float cutoffs[blockSize];

    for (auto _ : state)
    {
        sweep.next (cutoffs);
        buffer.makeCopyOf (signal, true);
        filter.processGliding (buffer.getWritePointer (0), buffer.getWritePointer (1), cutoffs, blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (ButterworthGlidingBlock);

// The engine's high cut and the peak that follows it through a glide, one
// skewed pass (processGlidingWithPeak), the peak at the same frequencies.
static void ButterworthGlidingWithPeakBlock (benchmark::State& state)
{
    ButterworthLowPassFilter filter (20000.0f);
    filter.prepare ((float) sampleRate, blockSize, 2);
    Harmolant::PeakFilter<float> peak;
    peak.prepare ((float) sampleRate);
    peak.setParameters (2000.0f, 1.25f, 1.25f);
    CutoffSweep sweep;
    auto signal = testSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);
    float cutoffs[blockSize];

    for (auto _ : state)
    {
        sweep.next (cutoffs);
        buffer.makeCopyOf (signal, true);
        filter.processGlidingWithPeak (peak, buffer.getWritePointer (0), buffer.getWritePointer (1), cutoffs, cutoffs, blockSize);
        peak.setParameters (cutoffs[blockSize - 1], 1.25f, 1.25f);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (ButterworthGlidingWithPeakBlock);

// One peak filter retuned every sample, as the engine's peak at the high cut.
static void PeakFilterRetunedPerSample (benchmark::State& state)
{
    Harmolant::PeakFilter<float> peak;
    peak.prepare ((float) sampleRate);
    auto signal = testSignal();
    float frequency = 2000.0f;

    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            frequency = frequency > 18000.0f ? 2000.0f : frequency + 1.0f;
            peak.setParameters (frequency, 1.25f, 1.25f);
            for (int ch = 0; ch < 2; ++ch)
                benchmark::DoNotOptimize (peak.processSample (signal.getSample (ch, i), ch));
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (PeakFilterRetunedPerSample);

// The compressor on a stereo block, RMS (1) and peak (0) detector.
static void CompressorStereoBlock (benchmark::State& state)
{
    Harmolant::Compressor compressor;
    compressor.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    compressor.setRmsDetector (state.range (0) != 0);
    compressor.setThreshold (-24.0f);
    compressor.setKnee (6.0f);
    compressor.setRatio (3.0f);
    compressor.setAttack (0.005f);
    compressor.setRelease (0.1f);
    const auto signal = testSignal();
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (signal, true);
        juce::dsp::AudioBlock<float> block (buffer);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (CompressorStereoBlock)->Arg (1)->Arg (0);

// A generator at 0.88 Hz; for waveform 8 (smooth random) with drift and
// smoothing as the tape wobble uses it.
static std::unique_ptr<ModulationGenerator> benchmarkGenerator (int waveform)
{
    auto generator = std::make_unique<ModulationGenerator>();
    generator->prepare ((int) sampleRate, blockSize);
    generator->setRate (0.88f, true);
    if (waveform == 8)
    {
        generator->setDrift (69.0f, true);
        generator->setSmoothing (50.0f, true);
    }
    return generator;
}

// One modulation generator value per sample: waveform 1 (cosine), 8 (smooth
// random) and 9.
static void ModulationGeneratorPerSample (benchmark::State& state)
{
    const int waveform = (int) state.range (0);
    auto generator = benchmarkGenerator (waveform);

    for (auto _ : state)
        for (int i = 0; i < blockSize; ++i)
            benchmark::DoNotOptimize (generator->getNextValue (waveform, -1.0f));

    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (ModulationGeneratorPerSample)->Arg (1)->Arg (8)->Arg (9);

// The same values, a block at a time.
static void ModulationGeneratorBlock (benchmark::State& state)
{
    const int waveform = (int) state.range (0);
    auto generator = benchmarkGenerator (waveform);
    std::vector<float> values ((size_t) blockSize);

    for (auto _ : state)
    {
        generator->fillNextValues (waveform, values.data(), blockSize);
        benchmark::DoNotOptimize (values.data());
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (ModulationGeneratorBlock)->Arg (1)->Arg (7)->Arg (8);

// The envelope follower, with its exponential per sample.
static void EnvelopeFollowerPerSample (benchmark::State& state)
{
    EnvelopeFollower follower;
    follower.prepare (sampleRate);
    follower.setAttack (100.0f);
    follower.setRelease (36.0f);
    auto signal = testSignal();

    for (auto _ : state)
        for (int i = 0; i < blockSize; ++i)
            benchmark::DoNotOptimize (follower.processStereo (signal.getSample (0, i), signal.getSample (1, i)));

    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (EnvelopeFollowerPerSample);
