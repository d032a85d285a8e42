#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "BiquadFilter.h"
#include "Engine/VinylMode.h"
#include "support/CharacterModeSignals.h"

using namespace CharacterModeSignals;

// The stage filters and gain at amount 0.5 and 1, from the stage table.
TEST (VinylMode, StageSettingsFollowTheAmount)
{
    VinylMode mode;
    struct Case
    {
        int stage;
        float amount;
        double highPass, highPassQ;
        float lowPass, lowPassQ, gain, peakDecibels, shelfDecibels;
    };
    const Case cases[] = {
        { 0, 0.5f, 219.3, 0.889, 12613.5f, 0.8656f, 1.20573f, 0.0625f, -0.5f },
        { 3, 0.5f, 274.2, 1.3486, 9024.5f, 0.9858f, 1.07461f, 0.0f, -0.625f },
        { 0, 1.0f, 345.0, 0.93, 7400.0f, 0.93f, 1.453784f, 0.5f, -4.0f },
        { 1, 1.0f, 79.8, 0.79, 6112.0f, 0.65f, 1.453784f, 0.0f, -3.0f },
        { 2, 1.0f, 79.8, 0.79, 12672.0f, 0.59f, 1.154782f, 0.0f, 0.0f },
        { 3, 1.0f, 450.0, 1.58, 3788.0f, 1.1f, 1.154782f, 0.0f, -5.0f },
        { 2, 0.0f, 20.0, 0.79, 21500.0f, 0.71f, 1.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto s = mode.getStage (c.stage).settingsFor (c.amount);
        SCOPED_TRACE (testing::Message() << "stage " << c.stage << " amount " << c.amount);
        EXPECT_NEAR (s.highPassFrequency, c.highPass, 0.05);
        EXPECT_NEAR (s.highPassQ, c.highPassQ, 5e-4);
        EXPECT_NEAR (s.lowPassFrequency, c.lowPass, 0.3f);
        EXPECT_NEAR (s.lowPassQ, c.lowPassQ, 5e-4f);
        EXPECT_NEAR (s.gain, c.gain, 2e-5f);
        EXPECT_NEAR (s.peakGainDecibels, c.peakDecibels, 1e-6f);
        EXPECT_NEAR (s.shelfGainDecibels, c.shelfDecibels, 1e-6f);
    }
}

// Bake is spread over the four stages in quarters.
TEST (VinylMode, BakeIsSplitInQuarters)
{
    struct Case
    {
        float bake;
        float amounts[4];
    };
    const Case cases[] = {
        { 0.0f, { 0, 0, 0, 0 } },
        { 0.1f, { 0.4f, 0, 0, 0 } },
        { 0.25f, { 1, 0, 0, 0 } },
        { 0.5f, { 1, 1, 0, 0 } },
        { 0.6f, { 1, 1, 0.4f, 0 } },
        { 1.0f, { 1, 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        VinylMode mode;
        mode.prepare (44100, 256, 2);
        mode.setBake (c.bake);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (mode.getStage (k).getTargetAmount(), c.amounts[k], 1e-6f) << "bake " << c.bake << " stage " << k;
    }
}

// With bake 0 and no modulation every stage is neutral: peak, shelf and stage
// gain at 0 dB, high-pass at 20 Hz (Q 0.79) and low-pass at 21500 Hz (Q 0.71).
// Once the output gain has faded in from silence the mode equals that chain
// of filters followed by the fixed 17297 Hz low-pass, bit for bit.
TEST (VinylMode, BakeZeroIsTheNeutralFilterChain)
{
    for (int rate : { 44100, 48000 })
    {
        VinylMode mode;
        mode.prepare (rate, 512, 2);
        mode.reset();
        mode.setModulation (0.0f);

        juce::Random random (21);
        juce::AudioBuffer<float> signal (2, rate / 2);
        fillNoise (signal, random, 0.5f);
        juce::AudioBuffer<float> expected (signal);
        runBlocks (mode, signal, 512, [] (int) { return 0.0f; });

        Harmolant::TwoPoleHighPassFilter<double> highPasses[4];
        Harmolant::TwoPoleLowPassFilter<float> lowPasses[4], fixed;
        for (int k = 0; k < 4; ++k)
        {
            highPasses[k].prepare (rate);
            highPasses[k].setParameters (20.0, (double) 0.79f, 0.0);
            lowPasses[k].prepare ((float) rate);
            lowPasses[k].setParameters (21500.0f, 0.71f, 0.0f);
        }
        fixed.prepare ((float) rate);
        fixed.setParameters (17297.0f, 0.71f, 0.0f);

        for (int i = 0; i < expected.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                float x = expected.getSample (c, i);
                for (int k = 0; k < 4; ++k)
                {
                    x = (float) highPasses[k].processSample ((double) x, c);
                    x = lowPasses[k].processSample (x, c);
                }
                expected.setSample (c, i, fixed.processSample (x, c));
            }

        const int fadeIn = (int) std::floor (0.05 * rate);
        for (int c = 0; c < 2; ++c)
            for (int i = fadeIn; i < signal.getNumSamples(); ++i)
                ASSERT_EQ (signal.getSample (c, i), expected.getSample (c, i)) << "rate " << rate << " channel " << c << " sample " << i;
    }
}

// The squared term between the third and fourth stage adds a second harmonic
// at bake 1; at bake 0 the chain is linear and none appears.
TEST (VinylMode, SquaredTermMakesASecondHarmonicOnlyWithBake)
{
    constexpr int rate = 44100;
    for (float bake : { 0.0f, 1.0f })
    {
        VinylMode mode;
        mode.setBake (bake); // before prepare the ramps jump
        mode.prepare (rate, 441, 2);
        mode.setModulation (0.0f);

        juce::AudioBuffer<float> signal (2, rate);
        fillSine (signal, 500.0, rate, 0.25f);
        runBlocks (mode, signal, 441);

        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> tail (signal.getReadPointer (c) + rate / 2, signal.getReadPointer (c) + rate);
            const double fundamental = toneAmplitude (tail, 500.0, rate);
            const double second = toneAmplitude (tail, 1000.0, rate);
            SCOPED_TRACE (testing::Message() << "bake " << bake << " channel " << c);
            EXPECT_GT (fundamental, 0.05);
            if (bake > 0.0f)
                EXPECT_GT (second / fundamental, 0.01);
            else
                EXPECT_LT (second / fundamental, 1e-5);
        }
    }
}

// The even-order term is one form for both channels; each channel's own
// fused form (left (0.5 b) L^2 + L, right (0.5 R^2) b + R) gives the same bits,
// also where halving b or x^2 drops a bit (subnormals) and where x^2 overflows.
TEST (VinylMode, EvenOrderTermGivesEachChannelsFusedForm)
{
    const auto bitsOf = [] (float v)
    {
        uint32_t u;
        std::memcpy (&u, &v, sizeof (u));
        return u;
    };
    const auto expectBothForms = [&] (float x, float b)
    {
        const auto pair = VinylMode::evenOrderTerm (Harmolant::StereoPair<float>::both (x), b);
        EXPECT_EQ (bitsOf (pair.left()), bitsOf (std::fma (0.5f * b, x * x, x))) << x << " " << b;
        EXPECT_EQ (bitsOf (pair.right()), bitsOf (std::fma (0.5f * (x * x), b, x))) << x << " " << b;
    };

    const float tiny = std::numeric_limits<float>::denorm_min(), smallest = std::numeric_limits<float>::min();
    const float xs[] = { 0.0f, -0.0f, 0.5f, -1.0f, 3.0f, 0x1.fffffep-64f, 0x1.8p-63f, 1.0e-20f, smallest, 3.0f * tiny,
                         -0x1.7p63f, 1.0e20f, INFINITY, -INFINITY, NAN };
    const float bs[] = { 0.0f, 1.0f, 0.3f, 3.0f * tiny, smallest * 1.5f, 1.0e-30f };
    for (float x : xs)
        for (float b : bs)
            expectBothForms (x, b);

    juce::Random random (19);
    for (int i = 0; i < 200000; ++i)
        expectBothForms ((random.nextFloat() - 0.5f) * 8.0f, random.nextFloat());
}

// The wobble delays the whole signal by 6 x modulation^0.85 ms times (1 + w) / 2,
// w sweeping 0..1 at 1.28 Hz: clicks come out 132.3 to 264.6 samples late at
// 44.1 kHz with full modulation, 73.4 to 146.8 with half, and on time without.
TEST (VinylMode, ModulationDelaysClicksByTheWobble)
{
    constexpr int rate = 44100, spacing = 1000;
    struct Case
    {
        float modulation;
        float shortest, longest;
    };
    for (const auto& c : { Case { 1.0f, 132.3f, 264.6f }, Case { 0.5f, 73.4f, 146.8f }, Case { 0.0f, 0.0f, 0.0f } })
    {
        VinylMode mode;
        mode.prepare (rate, 512, 2);
        mode.reset();
        juce::AudioBuffer<float> signal (2, 2 * rate);
        fillClicks (signal, spacing);
        runBlocks (mode, signal, 512, [] (int) { return 0.0f; }, [&c] (int) { return c.modulation; });

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto echoes = echoesAfterClicks (signal, channel, spacing, rate / 4, 0, 400);
            int lo = 1000, hi = -1;
            for (const auto& e : echoes)
            {
                lo = std::min (lo, e.lag);
                hi = std::max (hi, e.lag);
            }
            SCOPED_TRACE (testing::Message() << "modulation " << c.modulation << " channel " << channel);
            EXPECT_GE (lo, (int) c.shortest - 1);
            EXPECT_LE (hi, (int) c.longest + 3);
            EXPECT_GE (hi - lo, (int) (0.9f * (c.longest - c.shortest)));
        }
    }
}

// The modulation amount is curved by the power 0.85 before it sets the wobble depth.
TEST (VinylMode, ModulationCurve)
{
    VinylMode mode;
    const std::pair<float, float> cases[] = { { 0.0f, 0.0f }, { 0.5f, 0.5547847f }, { 1.0f, 1.0f } };
    for (const auto& [in, out] : cases)
    {
        mode.setModulation (in);
        EXPECT_NEAR (mode.getModulationAmount(), out, 1e-6f) << in;
    }
}

// Reset stops the stages' glides where they stand.
TEST (VinylMode, ResetStopsTheStageGlides)
{
    VinylMode mode;
    mode.prepare (44100, 512, 2);
    mode.setBake (1.0f);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    mode.process (buffer);
    mode.reset();
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_GT (mode.getStage (k).getTargetAmount(), 0.0f) << k;
        EXPECT_LT (mode.getStage (k).getTargetAmount(), 1.0f) << k;
    }
}

// At every host rate from 22050 Hz up the output stays finite and bounded while
// bake sweeps 0 to 1 and back and the modulation moves every block.
TEST (VinylMode, FiniteAtLowSampleRatesWithBakeSweptAndModulationAutomated)
{
    for (int rate : { 22050, 32000, 44100, 96000 })
        EXPECT_LT (peakOfAutomatedRun<VinylMode> (rate), 10.0f) << "rate " << rate;
}

// Two instances fed the same input and automation give bit-identical output,
// including blocks of varying length and an empty block.
TEST (VinylMode, TwoInstancesAreBitIdentical)
{
    EXPECT_EQ (firstDifferingBlock<VinylMode> (48000, 480), -1);
}
