#include "Dsp/EnvelopeFollower.h"

#include <gtest/gtest.h>
#include <cmath>

TEST (EnvelopeFollower, WindowLengthFollowsTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int length;
    };
    for (const auto& c : { Case { 44100.0, 997 }, Case { 48000.0, 1085 }, Case { 96000.0, 2170 } })
    {
        EnvelopeFollower follower;
        follower.prepare (c.sampleRate);
        EXPECT_EQ (follower.getRms().getWindowLength(), c.length) << c.sampleRate;
    }
}

TEST (EnvelopeFollower, RmsOfAConstantIsItsMagnitudeOnceTheWindowIsFull)
{
    EnvelopeFollower::SlidingRms rms;
    rms.prepare (44100.0);
    float level = 0.0f;
    for (int i = 0; i < 997; ++i)
    {
        level = rms.processSample (i % 2 == 0 ? 0.3f : -0.3f);
        if (i == 0)
        {
            EXPECT_NEAR (level, 0.3f / std::sqrt (997.0f), 1.0e-6f);
        }
    }
    EXPECT_NEAR (level, 0.3f, 1.0e-5f);
}

TEST (EnvelopeFollower, SilenceClearsTheWindowAndReportsExactlyZero)
{
    EnvelopeFollower::SlidingRms rms;
    rms.prepare (44100.0);
    for (int i = 0; i < 2000; ++i)
        rms.processSample (0.5f);

    // 996 quiet samples still read the old window; the 997th returns exactly 0.
    float level = 0.0f;
    for (int i = 1; i < 997; ++i)
        level = rms.processSample (0.00005f);
    EXPECT_GT (level, 0.0f);
    EXPECT_EQ (rms.processSample (0.0f), 0.0f);
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ (rms.processSample (0.00009f), 0.0f);

    // The first loud sample starts an empty window.
    EXPECT_NEAR (rms.processSample (1.0f), 1.0f / std::sqrt (997.0f), 1.0e-6f);
}

TEST (EnvelopeFollower, HoursOfNearSilenceKeepReportingZero)
{
    // More than 2^31 quiet samples (over 6 hours at 96 kHz): the quiet count
    // must not wrap around and start refilling the window.
    EnvelopeFollower::SlidingRms rms;
    rms.prepare (96000.0);
    rms.processSample (1.0f);
    const long long total = (1LL << 31) + 5000;
    float largest = 0.0f;
    for (long long i = 0; i < total; ++i)
    {
        const float level = rms.processSample (0.00005f);
        if (i >= rms.getWindowLength())
            largest = std::max (largest, level);
    }
    EXPECT_EQ (largest, 0.0f);
}

TEST (EnvelopeFollower, AttackAndReleaseTimes)
{
    EnvelopeFollower follower;
    follower.prepare (48000.0);
    follower.setAttack (0.0f);
    follower.setRelease (20.0f);
    follower.reset(); // end the 50 ms glides

    // Attack 0: T = 1 sample, the envelope moves 1 - e^-1 of the way per sample.
    EnvelopeFollower::SlidingRms rms;
    rms.prepare (48000.0);
    const float level = rms.processSample (0.5f);
    EXPECT_NEAR (follower.processSample (0.5f), (1.0f - std::exp (-1.0f)) * level, 1.0e-7f);

    // Fill the window, then release with T = 20 * 0.005 * 48000 = 4800 samples.
    float env = 0.0f;
    for (int i = 0; i < 2000; ++i)
        env = follower.processSample (0.5f);
    EXPECT_NEAR (env, 0.5f, 1.0e-4f);

    // While the window drains the level falls linearly; after it is quiet the
    // envelope decays from its value by exp (-1/4800) per sample.
    for (int i = 0; i < 1085; ++i)
        env = follower.processSample (0.0f);
    const float start = env;
    for (int i = 0; i < 4800; ++i)
        env = follower.processSample (0.0f);
    EXPECT_NEAR (env / start, std::exp (-1.0f), 2.0e-3f);
}

TEST (EnvelopeFollower, AmountsAreClampedAndGlide)
{
    // Attack above 100 behaves as 100 (0.5 s); release below 0 as 0 (one sample).
    EnvelopeFollower a, b;
    for (auto* f : { &a, &b })
        f->prepare (44100.0);
    a.setAttack (250.0f);
    b.setAttack (100.0f);
    a.setRelease (-3.0f);
    b.setRelease (0.0f);
    a.reset();
    b.reset();
    for (int i = 0; i < 3000; ++i)
    {
        const float x = i < 1500 ? 0.7f : 0.0f;
        ASSERT_EQ (a.processSample (x), b.processSample (x)) << i;
    }

    // A new attack glides over 2205 samples instead of jumping: right after
    // the change the envelope still rises at the old (slow) rate.
    EnvelopeFollower slow, glided;
    for (auto* f : { &slow, &glided })
    {
        f->prepare (44100.0);
        f->setAttack (100.0f);
        f->reset();
    }
    glided.setAttack (0.0f);
    float s = 0.0f, g = 0.0f;
    for (int i = 0; i < 10; ++i)
    {
        s = slow.processSample (0.5f);
        g = glided.processSample (0.5f);
    }
    EXPECT_LT (g, 5.0f * s);
    for (int i = 0; i < 2205; ++i)
        g = glided.processSample (0.5f);
    EXPECT_NEAR (g, 0.5f, 1.0e-4f);
}

TEST (EnvelopeFollower, InputGainScalesDetectionAndMutesAtMinus120)
{
    struct Case
    {
        float decibels;
        float expectedLevel;
    };
    for (const auto& c : { Case { 0.0f, 0.5f }, Case { -6.0f, 0.5f * 0.50118723f }, Case { -120.0f, 0.0f } })
    {
        EnvelopeFollower follower;
        follower.setInputGain (c.decibels);
        follower.setAttack (0.0f);
        follower.prepare (44100.0);
        float env = 0.0f;
        for (int i = 0; i < 1200; ++i)
            env = follower.processSample (0.5f);
        EXPECT_NEAR (env, c.expectedLevel, 1.0e-4f) << c.decibels;
    }
}

TEST (EnvelopeFollower, StereoDetectsTheLargerMagnitude)
{
    EnvelopeFollower stereo, mono;
    for (auto* f : { &stereo, &mono })
    {
        f->prepare (48000.0);
        f->setAttack (0.0f);
        f->reset();
    }
    for (int i = 0; i < 500; ++i)
    {
        const float x = (float) std::sin (i * 0.1);
        ASSERT_EQ (stereo.processStereo (x, -x), mono.processSample (std::abs (x)));
        ASSERT_EQ (stereo.processStereo (0.1f * x, -x), mono.processSample (std::abs (x)));
    }
}

TEST (EnvelopeFollower, ResetClearsEnvelopeAndUnpreparedReadsNothing)
{
    EnvelopeFollower follower;
    EXPECT_EQ (follower.processSample (1.0f), 0.0f); // no window yet

    follower.prepare (44100.0);
    for (int i = 0; i < 100; ++i)
        follower.processSample (1.0f);
    follower.reset();
    EXPECT_EQ (follower.processSample (0.0f), 0.0f);
}
