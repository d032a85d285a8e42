/*
 * Tests the gain stage: exact pass-through at 0 dB, and decibel-to-linear targets with a floor
 * that maps to silence. It also checks a 50 ms linear ramp at the prepared rate, no restart when
 * the same target is set again, and muting before any gain is set. Each test feeds a seeded noise
 * buffer or a constant fill, then inspects the output and the ramp the stage exposes.
 */
#include "Dsp/SmoothedGain.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
    juce::AudioBuffer<float> noiseBuffer (int channels, int samples)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        // Fixed seed, so every run sees the same samples in [-1, 1).
        juce::Random random (42);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
        return buffer;
    }
}

TEST (SmoothedGain, ZeroDecibelsPassesBitExact)
{
    SmoothedGain gain;
    gain.prepare (48000);
    gain.setGainDecibels (0.0f);
    // reset jumps the ramp to its target, so processing starts at exactly 1.
    gain.reset();

    auto buffer = noiseBuffer (2, 512);
    juce::AudioBuffer<float> original (buffer);
    gain.process (buffer);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (SmoothedGain, DecibelTargets)
{
    struct Case
    {
        float decibels;
        float target;
    };
    // -100 dB and below give exactly 0, while -99.9 dB still gives 10^(-99.9/20) ≈ 1.01e-5.
    const Case cases[] = {
        { 0.0f, 1.0f }, { -100.0f, 0.0f }, { -150.0f, 0.0f },
        { -6.0f, 0.50118723f }, { 6.0f, 1.9952623f }, { -99.9f, 1.0115795e-5f },
    };
    for (const auto& c : cases)
    {
        SmoothedGain gain; // unprepared: the target is taken at once
        gain.setGainDecibels (c.decibels);
        EXPECT_NEAR (gain.getRamp().getTargetValue(), c.target, c.target * 1.0e-5f) << c.decibels;
        if (c.target == 0.0f)
        {
            EXPECT_EQ (gain.getRamp().getTargetValue(), 0.0f);
        }
    }
}

TEST (SmoothedGain, RampLengthAndGlide)
{
    for (const auto& [rate, steps] : { std::pair { 48000, 2400 }, std::pair { 44100, 2205 } })
    {
        SmoothedGain gain;
        gain.prepare (rate);
        // 2400 steps at 48 kHz and 2205 at 44.1 kHz, both 50 ms.
        EXPECT_EQ (gain.getRamp().getRampLength(), steps);

        // Constructed at 0: a new gain of 1 glides over the ramp.
        gain.setGainLinear (1.0f);
        juce::AudioBuffer<float> buffer (2, steps + 10);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, buffer.getNumSamples());
        gain.process (buffer);

        // The ramp runs linearly from 0 to 1, with sample k holding (k+1)/steps. The first sample
        // is 1/2400 at 48 kHz, sample steps/2 - 1 is 0.5, and sample steps - 1 reaches exactly 1.
        EXPECT_NEAR (buffer.getSample (0, 0), 1.0f / (float) steps, 1.0e-7f);
        EXPECT_NEAR (buffer.getSample (1, steps / 2 - 1), 0.5f, 1.0f / (float) steps);
        EXPECT_EQ (buffer.getSample (0, steps - 1), 1.0f);
        EXPECT_EQ (buffer.getSample (1, steps + 9), 1.0f);
        // Both channels share one ramp, so they receive the same gain at each sample.
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
    }
}

TEST (SmoothedGain, RepeatedTargetDoesNotRestartAndResetEndsRamp)
{
    SmoothedGain gain;
    gain.prepare (48000);
    gain.setGainLinear (0.5f);
    juce::AudioBuffer<float> buffer (1, 1200);
    gain.process (buffer);
    gain.setGainLinear (0.5f); // as the engine does every block
    gain.process (buffer);
    // Two blocks of 1200 samples finish the 2400-step ramp only because setting the same target
    // again did not restart it.
    EXPECT_FALSE (gain.getRamp().isSmoothing());
    EXPECT_EQ (gain.getRamp().getCurrentValue(), 0.5f);

    gain.setGainLinear (0.25f);
    gain.process (buffer);
    EXPECT_TRUE (gain.getRamp().isSmoothing());
    // reset ends a ramp in progress by jumping to its target.
    gain.reset();
    EXPECT_FALSE (gain.getRamp().isSmoothing());
    EXPECT_EQ (gain.getRamp().getCurrentValue(), 0.25f);
}

TEST (SmoothedGain, UnsetStageMutesAndMarksBufferNotClear)
{
    SmoothedGain gain;
    gain.prepare (44100);
    auto buffer = noiseBuffer (3, 64);
    // Before any gain is set the target is 0, so the output is all zero.
    gain.process (buffer);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ (buffer.getMagnitude (ch, 0, 64), 0.0f);

    juce::AudioBuffer<float> cleared (2, 16);
    cleared.clear();
    gain.process (cleared);
    // The stage writes to the buffer even when muting, which drops its cleared flag although the
    // samples stay zero.
    EXPECT_FALSE (cleared.hasBeenCleared());
}
