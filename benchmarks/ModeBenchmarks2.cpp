// Cost of the Digital Sampler, VHS and Cassette modes, alone and inside the
// whole effect engine, and of the bit crusher they build on, for stereo blocks
// of 512 samples at 48 kHz. Argument 1 moves bake and modulation every block
// (ramps and per-sample caches recomputing); argument 0 holds them steady.
// realtime_x: how many times faster than real time one core processes audio.
#include <benchmark/benchmark.h>

#include "Dsp/BitCrusher.h"
#include "Engine/CassetteMode.h"
#include "Engine/DigitalSamplerMode.h"
#include "Engine/EffectEngine.h"
#include "Engine/VhsMode.h"

namespace
{
constexpr int rate = 48000;
constexpr int blockSize = 512;

struct Noise
{
    juce::AudioBuffer<float> source { 2, blockSize }, work { 2, blockSize };

    Noise()
    {
        juce::Random random (17);
        for (int c = 0; c < 2; ++c)
            for (auto* p = source.getWritePointer (c), * end = p + blockSize; p != end; ++p)
                *p = 0.4f * (random.nextFloat() * 2.0f - 1.0f);
    }

    juce::AudioBuffer<float>& fresh()
    {
        for (int c = 0; c < 2; ++c)
            work.copyFrom (c, 0, source, c, 0, blockSize);
        return work;
    }
};

void reportRealtime (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.iterations()) * blockSize / rate;
    state.counters["realtime_x"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (state.iterations() * blockSize);
}

// Drives anything with setBake, setModulation and process.
template <typename Target>
void drive (benchmark::State& state, Target& target)
{
    Noise noise;
    const bool moving = state.range (0) != 0;
    unsigned counter = 0;

    for (auto _ : state)
    {
        const float t = static_cast<float> (counter++ % 97) / 96.0f;
        target.setBake (moving ? t : 0.7f);
        target.setModulation (moving ? 1.0f - t : 0.4f);
        auto& buffer = noise.fresh();
        target.process (buffer);
        benchmark::ClobberMemory();
    }

    reportRealtime (state);
}

template <typename Mode>
void BM_Mode (benchmark::State& state)
{
    auto mode = std::make_unique<Mode>();
    mode->prepare (rate, blockSize, 2);
    mode->reset();
    drive (state, *mode);
}

template <int modeIndex>
void BM_EngineIn (benchmark::State& state)
{
    auto engine = std::make_unique<EffectEngine>();
    engine->prepare (rate, blockSize, 2);
    engine->reset (true);
    engine->setMode (modeIndex);
    engine->setCutoffs (21500.0f, 10.0f);
    engine->setNoiseMode (1);
    engine->setNoiseLevel (0.5f);
    drive (state, *engine);
}

// The crusher as the Digital Sampler runs it (12 bits, pre-filter, jitter),
// with the post filter on as well when the argument is 1.
void BM_BitCrusher (benchmark::State& state)
{
    BitCrusher crusher;
    crusher.prepare (rate, blockSize, 2);
    crusher.setClipToUnity (false);
    crusher.setBitDepth (12.0f, true);
    crusher.setPreFilterEnabled (true);
    crusher.setPostFilterEnabled (state.range (0) != 0);
    crusher.setSampleRate (9000.0f, true);
    crusher.setReductionMix (0.3f, true);
    crusher.setJitter (0.33f, true);

    Noise noise;
    for (auto _ : state)
    {
        auto& buffer = noise.fresh();
        crusher.process (buffer);
        benchmark::ClobberMemory();
    }

    reportRealtime (state);
}
} // namespace

BENCHMARK (BM_Mode<DigitalSamplerMode>)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_Mode<VhsMode>)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_Mode<CassetteMode>)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineIn<2>)->Name ("BM_EngineDigitalSampler")->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineIn<3>)->Name ("BM_EngineVhs")->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineIn<4>)->Name ("BM_EngineCassette")->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_BitCrusher)->ArgName ("postFilter")->Arg (0)->Arg (1);
