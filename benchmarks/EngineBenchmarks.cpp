// The effect engine over 512-sample stereo blocks at 44.1 kHz: with the
// cut-offs standing still, and with both cut-offs moving on every block (the
// filters are then retuned on every sample).
#include "BenchmarkSupport.h"

#include "Engine/EffectEngine.h"

namespace
{
// Builds one engine per benchmark in mode 4 at full noise level, then feeds it a freshly filled
// noise block on each iteration, with the cut-offs held or swept, and reports throughput as
// realtime_x; the three benchmarks differ only in automation and noise mode.
constexpr int blockSize = 512;
constexpr int sampleRate = 44100;

void runEngine (benchmark::State& state, bool automate, int noiseMode)
{
    auto engine = std::make_unique<EffectEngine>();
    engine->prepare (sampleRate, blockSize, 2);
    engine->reset (true);
    engine->setMode (4);
    engine->setNoiseLevel (1.0f);
    engine->setNoiseMode (noiseMode);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    int block = 0;
    for (auto _ : state)
    {
        // The noise is redrawn inside the timed loop, so generating it counts towards each
        // iteration's time.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

        if (automate)
        {
            // The phase walks from 0 to 63/64 over 64 blocks; at block 32 it is 0.5, giving
            // cut-offs of 11000 Hz and 520 Hz.
            const float phase = (float) (block++ % 64) / 64.0f;
            engine->setCutoffs (2000.0f + 18000.0f * phase, 20.0f + 1000.0f * phase);
        }
        else
        {
            engine->setCutoffs (21500.0f, 10.0f);
        }
        engine->process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[0]);
    }
    BenchmarkSupport::reportRealTime (state, blockSize, sampleRate);
}
} // namespace

static void BM_EngineStaticCutoffs (benchmark::State& state) { runEngine (state, false, 0); }
static void BM_EngineAutomatedCutoffs (benchmark::State& state) { runEngine (state, true, 0); }
static void BM_EngineNoNoise (benchmark::State& state) { runEngine (state, false, 2); }

BENCHMARK (BM_EngineStaticCutoffs);
BENCHMARK (BM_EngineAutomatedCutoffs);
BENCHMARK (BM_EngineNoNoise);
