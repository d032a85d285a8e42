// Cost of the Digital Sampler, VHS and Cassette modes, alone and inside the
// whole effect engine, and of the bit crusher they build on, for stereo blocks
// of 512 samples at 48 kHz. Argument 1 moves bake and modulation every block
// (ramps and per-sample caches recomputing); argument 0 holds them steady.
// realtime_x: how many times faster than real time one core processes audio.
#include "BenchmarkSupport.h"

#include "Dsp/BitCrusher.h"
#include "Engine/CassetteMode.h"
#include "Engine/DigitalSamplerMode.h"
#include "Engine/EffectEngine.h"
#include "Engine/VhsMode.h"

namespace
{
constexpr int rate = 48000;
constexpr int blockSize = 512;

juce::AudioBuffer<float> noiseBlock()
{
    return BenchmarkSupport::stereoNoise (blockSize, 0.4f, 17);
}

// Drives anything with setBake, setModulation and process.
template <typename Target>
void drive (benchmark::State& state, Target& target)
{
    BenchmarkSupport::driveBakeAndModulation (state, target, noiseBlock(), rate, { 0.7f, 0.4f, 97 });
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

    const auto source = noiseBlock();
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        crusher.process (buffer);
        benchmark::ClobberMemory();
    }

    BenchmarkSupport::reportRealTime (state, blockSize, rate);
}
} // namespace

BENCHMARK (BM_Mode<DigitalSamplerMode>)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_Mode<VhsMode>)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_Mode<CassetteMode>)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineIn<2>)->Name ("BM_EngineDigitalSampler")->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineIn<3>)->Name ("BM_EngineVhs")->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineIn<4>)->Name ("BM_EngineCassette")->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_BitCrusher)->ArgName ("postFilter")->Arg (0)->Arg (1);
