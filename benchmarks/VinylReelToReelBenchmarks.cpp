// Cost of the Vinyl and Reel To Reel modes, alone and inside the whole effect
// engine, and of the delays and width they and the other modes use, on stereo
// blocks of 512 samples at 48 kHz. "automated" changes bake and modulation on
// every block, so the per-sample caches recompute while the ramps move.
// realtime_x is how many times faster than real time one core runs it.
#include "BenchmarkSupport.h"

#include "Dsp/ModulatedDelayBank.h"
#include "Dsp/StereoModulatedDelay.h"
#include "Dsp/StereoWidth.h"
#include "Engine/EffectEngine.h"
#include "Engine/ReelToReelMode.h"
#include "Engine/VinylMode.h"

namespace
{
constexpr int benchRate = 48000;
constexpr int benchBlock = 512;

juce::AudioBuffer<float> makeNoiseBlock()
{
    return BenchmarkSupport::stereoNoise (benchBlock, 0.5f, 1);
}

// Runs a prepared mode or engine block after block; with automation, bake and
// modulation move every block.
template <typename Processor>
void runAutomatable (benchmark::State& state, Processor& processor)
{
    BenchmarkSupport::driveBakeAndModulation (state, processor, makeNoiseBlock(), benchRate, { 0.6f, 0.5f, 200 });
}

template <typename Mode>
void runMode (benchmark::State& state)
{
    Mode mode;
    mode.prepare (benchRate, benchBlock, 2);
    mode.reset();
    runAutomatable (state, mode);
}

// The whole engine in one mode, cut filters and noise included.
void runEngineInMode (benchmark::State& state, int modeIndex)
{
    auto engine = std::make_unique<EffectEngine>();
    engine->prepare (benchRate, benchBlock, 2);
    engine->reset (true);
    engine->setMode (modeIndex);
    engine->setNoiseMode (0);
    engine->setNoiseLevel (0.3f);
    engine->setCutoffs (21500.0f, 10.0f);
    runAutomatable (state, *engine);
}

void BM_EngineVinyl (benchmark::State& state) { runEngineInMode (state, 0); }
void BM_EngineReelToReel (benchmark::State& state) { runEngineInMode (state, 1); }

void BM_VinylMode (benchmark::State& state) { runMode<VinylMode> (state); }
void BM_ReelToReelMode (benchmark::State& state) { runMode<ReelToReelMode> (state); }

void BM_StereoModulatedDelay (benchmark::State& state)
{
    StereoModulatedDelay delay;
    delay.prepare (benchRate, benchBlock, 2);
    delay.setInverted (true);
    const auto source = makeNoiseBlock();
    juce::AudioBuffer<float> buffer (2, benchBlock);
    int block = 0;
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        delay.setMix (state.range (0) != 0 ? (float) (block++ % 10) / 10.0f : 0.5f);
        delay.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}

void BM_ModulatedDelayBank (benchmark::State& state)
{
    ModulatedDelayBank bank;
    bank.prepare (benchRate, benchBlock, 2);
    bank.stage1Rate.setCurrentAndTargetValue (1.0f);
    bank.stage2Rate.setCurrentAndTargetValue (5.0f);
    bank.stage1Depth.setCurrentAndTargetValue (5.0f);
    bank.stage2Depth.setCurrentAndTargetValue (0.8f);
    const auto source = makeNoiseBlock();
    juce::AudioBuffer<float> buffer (2, benchBlock);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        bank.process (buffer, 1);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}

void BM_StereoWidth (benchmark::State& state)
{
    StereoWidth width;
    width.prepare (benchRate);
    width.setWidth (0.7f);
    const auto source = makeNoiseBlock();
    juce::AudioBuffer<float> buffer (2, benchBlock);
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        width.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * benchBlock);
}
} // namespace

BENCHMARK (BM_VinylMode)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_ReelToReelMode)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineVinyl)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_EngineReelToReel)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_StereoModulatedDelay)->ArgName ("automated")->Arg (0)->Arg (1);
BENCHMARK (BM_ModulatedDelayBank);
BENCHMARK (BM_StereoWidth);
