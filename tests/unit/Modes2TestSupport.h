#pragma once

// Shared helpers for the bit crusher and the Digital Sampler, VHS and
// Cassette mode tests: signal generators, level measurement and read access
// to the values the modes derive internally.

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "Dsp/BitCrusher.h"
#include "Dsp/DspHelpers.h"
#include "support/CharacterModeSignals.h"

// Friend of the crusher, the modes and their stages. The mode accessors are
// templates so that this header needs none of the mode headers.
struct Modes2TestAccess
{
    // BitCrusher
    static float clockTarget (const BitCrusher& c) { return c.clockRate.getTargetValue(); }
    static float mixTarget (const BitCrusher& c) { return c.reductionMix.getTargetValue(); }
    static float jitterTarget (const BitCrusher& c) { return c.jitter.getTargetValue(); }
    static float offsetTarget (const BitCrusher& c) { return c.preFilterOffset.getTargetValue(); }
    static float bitDepthTarget (const BitCrusher& c) { return c.bitDepth.getTargetValue(); }

    // DigitalSamplerMode
    template <typename M> static const BitCrusher& samplerCrusher (const M& m) { return m.stage.crusher; }
    template <typename M> static float samplerLevelGain (const M& m) { return m.levelGain; }
    template <typename M> static float samplerStageGain (const M& m) { return m.stage.gain; }
    template <typename M> static float samplerCutoff (const M& m, int k) { return k == 0 ? m.stage.lowPass1.getFrequency() : m.stage.lowPass2.getFrequency(); }
    template <typename M> static float samplerQ (const M& m, int k) { return k == 0 ? m.stage.lowPass1.getQ() : m.stage.lowPass2.getQ(); }

    // VhsMode and VhsStage
    template <typename M> static const auto& vhsStage (const M& m, int k) { return m.stages[k]; }
    template <typename S> static float vhsBakeShare (const S& s) { return s.bakeAmount; }
    template <typename S> static float vhsModulationShare (const S& s) { return s.modulationAmount; }
    template <typename S> static float vhsStageGain (const S& s) { return s.gain; }
    template <typename S> static float vhsWidth (const S& s) { return s.stereoWidth.getCurrentWidth(); }
    template <typename S> static float vhsDelayDepth1 (const S& s) { return s.delayBank.stage1Depth.getTargetValue(); }
    template <typename S> static float vhsDelayDepth2 (const S& s) { return s.delayBank.stage2Depth.getTargetValue(); }
    template <typename S> static float vhsPeakGain (const S& s, int k) { return k == 0 ? s.peakA.getGainDecibels() : s.peakB.getGainDecibels(); }
    template <typename S> static float vhsShelfGain (const S& s) { return s.shelf.getGainDecibels(); }
    template <typename M> static const BitCrusher& vhsCrusher (const M& m) { return m.crusher; }
    template <typename M> static double vhsHighPassFrequency (const M& m) { return m.highPass.getFrequency(); }
    template <typename M> static float vhsDriveAmount (const M& m) { return m.driveAmount; }

    // CassetteMode and CassetteStage
    template <typename M> static const auto& cassetteStage (const M& m, int k) { return m.stages[k]; }
    template <typename M> static float cassetteDriveGain (const M& m) { return m.driveGain; }
    template <typename M> static float cassetteModulation (const M& m) { return m.modulationAmount; }
    template <typename M> static float cassetteDelayDepth1 (const M& m) { return m.delayBank.stage1Depth.getTargetValue(); }
    template <typename M> static float cassetteDelayDepth2 (const M& m) { return m.delayBank.stage2Depth.getTargetValue(); }
    template <typename M> static float cassetteDelayRate2 (const M& m) { return m.delayBank.stage2Rate.getTargetValue(); }
    template <typename M> static const auto& cassetteSweep (const M& m, int s) { return m.sweepSections[s]; }
    template <typename M> static double cassetteToneShelfGain (const M& m) { return m.toneShelf.getGainDecibels(); }
    template <typename S> static float cassetteInputGain (const S& s) { return s.inputGain; }
    template <typename S> static float cassetteOutputGain (const S& s) { return s.outputGain; }
    template <typename S> static double cassetteHighPassFrequency (const S& s) { return s.highPass.getFrequency(); }
    template <typename S> static double cassetteHighPassQ (const S& s) { return s.highPass.getQ(); }
    template <typename S> static float cassetteLowPass (const S& s, int k)
    {
        return k == 0 ? s.lowPass1.getFrequency() : (k == 1 ? s.lowPass2.getFrequency() : s.lowPass3.getFrequency());
    }
    template <typename S> static double cassetteLowShelfGain (const S& s) { return s.lowShelf.getGainDecibels(); }
    template <typename S> static float cassettePeakGain (const S& s, int k)
    {
        const decltype (&s.peak1) peaks[] = { &s.peak1, &s.peak2, &s.peak3, &s.peak4 };
        return peaks[k]->getGainDecibels();
    }
};

namespace Modes2Test
{
// A block filler for settling runs.
inline void silence (int, float* l, float* r, int n)
{
    std::fill (l, l + n, 0.0f);
    std::fill (r, r + n, 0.0f);
}

inline float toDecibels (float gain) { return 20.0f * std::log10 (gain); }

// Runs a mode over `seconds` of a stereo signal, in blocks, calling `beforeBlock`
// (with the block index) before each block and `afterBlock` with the processed block.
template <typename Mode>
void run (Mode& mode, int sampleRate, int blockSize, double seconds,
          const std::function<void (int, float*, float*, int)>& fill,
          const std::function<void (int)>& beforeBlock = {},
          const std::function<void (const juce::AudioBuffer<float>&, int)>& afterBlock = {})
{
    juce::AudioBuffer<float> block (2, blockSize);
    const int total = static_cast<int> (seconds * sampleRate);
    int blockIndex = 0;

    for (int start = 0; start < total; start += blockSize, ++blockIndex)
    {
        const int n = std::min (blockSize, total - start);
        block.setSize (2, n, false, false, true);
        fill (start, block.getWritePointer (0), block.getWritePointer (1), n);
        if (beforeBlock)
            beforeBlock (blockIndex);
        mode.process (block);
        if (afterBlock)
            afterBlock (block, start);
    }
}

// Gain in dB of `mode` for a sine of `frequency` on both channels, measured on
// channel 0 over the last second after `settle` seconds.
template <typename Mode>
double sineGainDecibels (Mode& mode, int sampleRate, double frequency, double settle = 0.5)
{
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    std::vector<float> out;
    const int settleSamples = static_cast<int> (settle * sampleRate);

    run (mode, sampleRate, 512, settle + 1.0,
         [&] (int start, float* l, float* r, int n)
         {
             for (int i = 0; i < n; ++i)
                 l[i] = r[i] = static_cast<float> (0.25 * std::sin (w * (start + i)));
         },
         {},
         [&] (const juce::AudioBuffer<float>& b, int start)
         {
             for (int i = 0; i < b.getNumSamples(); ++i)
                 if (start + i >= settleSamples)
                     out.push_back (b.getSample (0, i));
         });

    return 20.0 * std::log10 (CharacterModeSignals::toneAmplitude (out, frequency, sampleRate) / 0.25);
}
} // namespace Modes2Test

namespace Modes2Test
{
// Drives `mode` with loud noise for `seconds` while automating every parameter:
// each block sets bake and modulation to 0, 1 or a random value, and block
// sizes vary from 1 to the prepared 512. Returns the largest output magnitude,
// or infinity as soon as any output sample is not finite.
template <typename Mode>
float automatedPeak (Mode& mode, int sampleRate, double seconds, juce::int64 seed = 1)
{
    constexpr int maxBlock = 512;
    mode.prepare (sampleRate, maxBlock, 2);
    mode.reset();

    juce::Random random (seed);
    juce::AudioBuffer<float> block (2, maxBlock);
    const int total = static_cast<int> (seconds * sampleRate);
    float peak = 0.0f;

    auto amount = [&random]
    {
        const int pick = random.nextInt (4);
        return pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
    };

    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, random.nextBool() ? maxBlock : 1 + random.nextInt (maxBlock));
        block.setSize (2, n, false, false, true);

        CharacterModeSignals::fillNoise (block, random, 1.5f);

        mode.setBake (amount());
        mode.setModulation (amount());
        mode.process (block);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float y = block.getSample (c, i);
                if (! std::isfinite (y))
                    return std::numeric_limits<float>::infinity();
                peak = std::max (peak, std::abs (y));
            }

        done += n;
    }

    return peak;
}

// Expects finite, bounded output from an automated run at every supported rate,
// the lowest ones included, where filters set near 21.5 kHz would sit above Nyquist.
template <typename Mode>
void expectFiniteWithEveryParameterAutomated()
{
    for (int rate : { 22050, 32000, 44100, 48000, 96000 })
    {
        Mode mode;
        const float peak = automatedPeak (mode, rate, 2.0);
        EXPECT_TRUE (std::isfinite (peak)) << rate;
        EXPECT_LT (peak, 1.0e4f) << rate;
    }
}
} // namespace Modes2Test

namespace Modes2Test
{
// Renders noise through a mode whose random sources (its own generators through
// `seedMode`, and the thread's generator) are seeded with `seed`, with bake and
// modulation moving every block. Returns channel 1 of the output.
template <typename Mode>
std::vector<float> seededRender (juce::int64 seed, const std::function<void (Mode&, juce::int64)>& seedMode)
{
    Mode mode;
    mode.prepare (44100, 256, 2);
    if (seedMode)
        seedMode (mode, seed);
    DspHelpers::threadRandom().setSeed (seed);
    mode.reset();

    juce::Random random (99);
    juce::AudioBuffer<float> block (2, 256);
    std::vector<float> out;

    for (int b = 0; b < 100; ++b)
    {
        CharacterModeSignals::fillNoise (block, random, 0.8f);
        mode.setBake (static_cast<float> (b % 11) / 10.0f);
        mode.setModulation (static_cast<float> (b % 7) / 6.0f);
        mode.process (block);
        out.insert (out.end(), block.getReadPointer (1), block.getReadPointer (1) + 256);
    }

    return out;
}
} // namespace Modes2Test
