#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "BiquadFilter.h"
#include "Dsp/BitCrusher.h"
#include "Dsp/DspHelpers.h"
#include "Engine/DigitalSamplerMode.h"
#include "ModeMeasurements.h"

using namespace ModeMeasurements;

namespace
{
// A mode whose amounts are set before prepare, so that its bake and
// modulation ramps start at them (the crusher's own ramps still glide).
std::unique_ptr<DigitalSamplerMode> preparedMode (int sampleRate, float bake, float modulation)
{
    auto mode = std::make_unique<DigitalSamplerMode>();
    mode->setBake (bake);
    mode->setModulation (modulation);
    mode->prepare (sampleRate, 512, 2);
    return mode;
}

// What the mode derives from bake, as its description has it.
double decibelsAt (double bake, double modulation) { return bake - 1.4 * modulation; }
double mixAt (double bake) { return 0.4 * (bake + 0.75 * bake * std::pow (1.0 - bake, 3.0)); }

// The clock in the precision the description gives: single-precision
// logarithms and exponential, the blend one fused multiply-add. A clock a
// rounding away makes the ticks drift apart.
float clockAt (float bake) { return std::exp (std::fma (bake, std::log (8143.0f) - std::log (12019.0f), std::log (12019.0f))); }

// Gains in dB as the mode converts them: exp2 (0.1660964 × dB) in single precision.
float gainOf (float decibels) { return std::exp2 (0.1660964f * decibels); }

// The low-pass pair's cut-off, held below Nyquist at the lower rates.
double cutoffAt (double bake, double sampleRate) { return std::min (std::exp (9.975808 - 0.36000252 * bake), 0.495 * sampleRate); }

std::complex<double> lowPassPair (double bake, double f, double sampleRate)
{
    const double cutoff = cutoffAt (bake, sampleRate);
    return Cookbook::lowPass (cutoff, 0.49, f, sampleRate) * Cookbook::lowPass (cutoff, 1.3, f, sampleRate);
}
} // namespace

TEST (DigitalSamplerMode, LevelAndStageGainsAtDc)
{
    // At DC the crusher passes the level (its held path to 12 bits), the
    // low-pass pair is flat, and the delay's wet copies cancel in the mid of
    // its inverted form. What is left is the level gain, (bake - 1.4 ×
    // modulation) dB, and the stage gain, bake dB.
    struct Case
    {
        float bake, modulation;
    };

    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 1.0f, 0.0f }, Case { 0.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { 0.5f, 0.5f } })
    {
        auto mode = preparedMode (44100, c.bake, c.modulation);
        const double mid = levelAtDc (*mode, 44100, 0.25f, Reading::mid);
        EXPECT_NEAR (20.0 * std::log10 (mid / 0.25), decibelsAt (c.bake, c.modulation) + c.bake, 0.005)
            << "bake " << c.bake << " modulation " << c.modulation;
    }
}

TEST (DigitalSamplerMode, LowPassPairFollowsBake)
{
    // Below 44.1 kHz the crusher passes audio unchanged, so with modulation 0
    // (no delay) the mode is the gains and the low-pass pair: Q 0.49 and 1.3
    // at 21500 Hz × (15000 / 21500)^bake, held at 0.495 × the rate.
    struct Case
    {
        int rate;
        float bake;
    };

    for (const auto& c : { Case { 32000, 1.0f }, Case { 32000, 0.9f }, Case { 32000, 0.0f }, Case { 22050, 1.0f } })
    {
        for (double f : { 1000.0, 6000.0, 9000.0, 10500.0, 13000.0, 15000.0 })
        {
            if (f >= 0.5 * c.rate)
                continue;

            auto mode = preparedMode (c.rate, c.bake, 0.0f);
            const double expected = decibels (lowPassPair (c.bake, f, c.rate)) + 2.0 * c.bake;
            EXPECT_NEAR (decibels (toneResponse (*mode, c.rate, f, 0.25f)), expected, 0.01)
                << c.rate << " Hz, bake " << c.bake << ", at " << f << " Hz";
        }
    }
}

TEST (DigitalSamplerMode, LowPassPairAt21500HzBehindTheCrusherAtBakeZero)
{
    // At bake 0 the crusher's reduction mix is 0: it passes its pre-filtered
    // input through its band-limiting response, as any crusher with mix 0
    // and the same pre-filter does. The rest is the low-pass pair at 21500 Hz.
    BitCrusher reference;
    reference.prepare (48000, 512, 2);
    reference.setPreFilterEnabled (true);
    reference.setReductionMix (0.0f, true);
    reference.setSampleRate (12019.0f, true);
    reference.setPreFilterCutoff (2.16f, true);

    for (double f : { 10000.0, 16000.0, 19000.0, 21000.0 })
    {
        auto mode = preparedMode (48000, 0.0f, 0.0f);
        const auto crusher = toneResponse (reference, 48000, f, 0.25f);
        const auto measured = toneResponse (*mode, 48000, f, 0.25f) / crusher;
        EXPECT_NEAR (decibels (measured), decibels (lowPassPair (0.0, f, 48000)), 0.01) << f << " Hz";
    }
}

TEST (DigitalSamplerMode, CrusherRunsAtTheBakeClockAndMix)
{
    // With modulation 0 the mode is the level gain, a crusher (12 bits,
    // clipping at ±4, pre-filter 2.16 octaves above the clock, jitter 0.33,
    // clock and reduction mix following bake), the low-pass pair and the stage
    // gain. A chain built so from the same input and the same jitter draws
    // gives the same output; a clock, mix, bit depth or clip level of its own
    // would not. The input is loud enough to pass ±1. The low-pass cut-off
    // and the gains carry a rounding or so of their own.
    constexpr int rate = 44100, blockSize = 512, numBlocks = 40;

    juce::AudioBuffer<float> input (2, blockSize * numBlocks);
    juce::Random random (17);
    CharacterModeSignals::fillNoise (input, random, 1.5f);

    for (float bake : { 0.25f, 0.5f, 1.0f })
    {
        juce::AudioBuffer<float> fromMode (input), fromReference (input);

        auto mode = preparedMode (rate, bake, 0.0f);
        DspHelpers::threadRandom().setSeed (5);
        CharacterModeSignals::runBlocks (*mode, fromMode, blockSize);

        BitCrusher crusher;
        crusher.prepare (rate, blockSize, 2);
        crusher.setClipToUnity (false);
        crusher.setBitDepth (12.0f, false);
        crusher.setPreFilterEnabled (true);
        crusher.setReductionMix (0.5f, true);
        crusher.setJitter (0.33f, true);

        Harmolant::TwoPoleLowPassFilter<float> lowPass1, lowPass2;
        lowPass1.prepare ((float) rate);
        lowPass2.prepare ((float) rate);
        lowPass1.setParameters ((float) cutoffAt (bake, rate), 0.49f, 0.0f);
        lowPass2.setParameters ((float) cutoffAt (bake, rate), 1.3f, 0.0f);
        const auto gain = gainOf (bake);

        DspHelpers::threadRandom().setSeed (5);

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (fromReference.getArrayOfWritePointers(), 2, start, blockSize);
            block.applyGain (gain);
            crusher.setReductionMix ((float) mixAt (bake), false);
            crusher.setSampleRate (clockAt (bake), false);
            crusher.setPreFilterCutoff (2.16f, false);
            crusher.process (block);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    block.setSample (c, i, gain * lowPass2.processSample (lowPass1.processSample (block.getSample (c, i), c), c));
        }

        double difference = 0.0, level = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                difference += std::pow ((double) fromMode.getSample (c, i) - fromReference.getSample (c, i), 2.0);
                level += std::pow ((double) fromMode.getSample (c, i), 2.0);
            }

        EXPECT_LT (std::sqrt (difference / level), 1.0e-5) << "bake " << bake;
    }
}

TEST (DigitalSamplerMode, OutputStaysFiniteWithEveryParameterAutomated)
{
    expectFiniteWithEveryParameterAutomated<DigitalSamplerMode>();
}

TEST (DigitalSamplerMode, GainAtOneKilohertz)
{
    // Bake 0, modulation 0: level and stage gains 0 dB, the crusher's unreduced
    // path, the low-pass pair at 21500 Hz and no delay: unity. Bake 1 adds the
    // +1 dB level and +1 dB stage gains, less about 0.3 dB where 40 % of the
    // signal comes from the held path (hold loss and half a hold period of delay).
    struct Case
    {
        float bake;
        double decibels, tolerance;
    };

    for (const auto& c : { Case { 0.0f, 0.0, 0.1 }, Case { 1.0f, 1.7, 0.2 } })
    {
        auto mode = preparedMode (44100, c.bake, 0.0f);
        EXPECT_NEAR (sineGainDecibels (*mode, 44100, 1000.0), c.decibels, c.tolerance) << c.bake;
    }
}

TEST (DigitalSamplerMode, SeededRunsAreReproducible)
{
    // The crusher's jitter is the mode's only random source: the thread's generator.
    EXPECT_EQ (seededRender<DigitalSamplerMode> (5, {}), seededRender<DigitalSamplerMode> (5, {}));
    EXPECT_NE (seededRender<DigitalSamplerMode> (5, {}), seededRender<DigitalSamplerMode> (6, {}));
}
