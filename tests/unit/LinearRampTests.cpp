/*
 * Tests for LinearRamp and MultiplicativeRamp. Each test builds a ramp and sets its length with
 * reset, either as a step count or as a rate and a time. It then sets a target and advances the
 * ramp with getNextValue or skip, checking isSmoothing, the current value and the target. A later
 * reset or setCurrentAndTargetValue ends a running ramp at once.
 */
#include "LinearRamp.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
    struct LengthCase
    {
        float seconds;
        double sampleRate;
        // The expected length, e.g. 0.025 s at 48000 Hz gives 1200 steps.
        int steps;
    };

    // The ramp time is a float constant widened to double: 0.0025f is slightly
    // below 0.0025, so its lengths are one step shorter than a double 0.0025 gives.
    const LengthCase lengthCases[] = {
        { 0.0025f, 44100.0, 110 }, { 0.0025f, 48000.0, 119 }, { 0.0025f, 96000.0, 239 },
        { 0.025f, 44100.0, 1102 }, { 0.025f, 48000.0, 1200 }, { 0.025f, 96000.0, 2400 },
        { 0.05f, 44100.0, 2205 }, { 0.05f, 48000.0, 2400 }, { 0.05f, 96000.0, 4800 },
    };
}

TEST (LinearRamp, LengthIsFloorOfWidenedSecondsTimesRate)
{
    for (const auto& c : lengthCases)
    {
        LinearRamp ramp;
        // Widening keeps the float's error: 0.0025f times 48000 lands just under 120, so the floor
        // is 119 steps rather than 120.
        ramp.reset (c.sampleRate, (double) c.seconds);
        EXPECT_EQ (ramp.getRampLength(), c.steps) << c.seconds << " s at " << c.sampleRate;

        // The ramp really takes that many steps.
        ramp.setTargetValue (1.0f);
        // Counts the calls to getNextValue until the ramp reports it has stopped, so the reported
        // length matches the real one.
        int steps = 0;
        while (ramp.isSmoothing())
        {
            ramp.getNextValue();
            ++steps;
        }
        EXPECT_EQ (steps, c.steps);
        EXPECT_EQ (ramp.getCurrentValue(), 1.0f);
    }
}

TEST (LinearRamp, StepsAreEqualAndEndExactlyOnTarget)
{
    LinearRamp ramp (1.0f);
    ramp.reset (4);
    ramp.setTargetValue (3.0f);

    // The step is (3 - 1) / 4 = 0.5, so the first value is 1.5 rather than the start value.
    EXPECT_EQ (ramp.getNextValue(), 1.5f);
    EXPECT_EQ (ramp.getNextValue(), 2.0f);
    EXPECT_EQ (ramp.getNextValue(), 2.5f);
    EXPECT_EQ (ramp.getNextValue(), 3.0f);
    EXPECT_FALSE (ramp.isSmoothing());
    // Once the ramp has ended, further calls keep returning the target.
    EXPECT_EQ (ramp.getNextValue(), 3.0f);
}

TEST (LinearRamp, LastStepLandsOnTargetDespiteRounding)
{
    LinearRamp ramp (0.0f);
    ramp.reset (3);
    // Three float additions of 0.1f / 3 need not sum to 0.1f, yet the final value must equal the
    // target exactly.
    ramp.setTargetValue (0.1f);
    ramp.getNextValue();
    ramp.getNextValue();
    EXPECT_EQ (ramp.getNextValue(), 0.1f);
}

TEST (LinearRamp, NearlyEqualTargetsAreIgnored)
{
    struct Case
    {
        float target, newValue;
        bool ignored;
    };

    // One ulp above 1 is one epsilon away and is ignored; two ulps is twice epsilon and starts a
    // ramp.
    const float onePlusUlp = std::nextafter (1.0f, 2.0f);
    const float onePlusTwoUlps = std::nextafter (onePlusUlp, 2.0f);
    const Case cases[] = {
        { 1.0f, 1.0f, true },
        { 1.0f, onePlusUlp, true },       // within one epsilon of the larger value
        { 1.0f, onePlusTwoUlps, false },
        { 1000.0f, std::nextafter (1000.0f, 0.0f), true },
        { 0.0f, 1.0e-38f, true },         // below the smallest normal float
        { 0.0f, 2.0e-38f, false },
        { -1.0f, std::nextafter (-1.0f, -2.0f), true },
        { 0.0f, -1.0f, false },
    };

    for (const auto& c : cases)
    {
        LinearRamp ramp (c.target);
        ramp.reset (10);
        ramp.setTargetValue (c.newValue);
        // An ignored target leaves the ramp idle and the old target in place.
        EXPECT_EQ (ramp.isSmoothing(), ! c.ignored) << c.target << " -> " << c.newValue;
        EXPECT_EQ (ramp.getTargetValue(), c.ignored ? c.target : c.newValue);
    }
}

TEST (LinearRamp, NonFiniteTargetsCompareExactly)
{
    LinearRamp ramp (1.0f);
    ramp.reset (10);
    ramp.setTargetValue (INFINITY);
    EXPECT_TRUE (ramp.isSmoothing());

    LinearRamp atInfinity (INFINITY);
    atInfinity.reset (10);
    atInfinity.setTargetValue (INFINITY);
    // Setting infinity on a ramp already at infinity counts as equal, so no ramp starts.
    EXPECT_FALSE (atInfinity.isSmoothing());
}

TEST (LinearRamp, IgnoredTargetDoesNotRestartRunningRamp)
{
    LinearRamp ramp (0.0f);
    ramp.reset (10);
    ramp.setTargetValue (1.0f);
    for (int i = 0; i < 5; ++i)
        ramp.getNextValue();

    const float halfway = ramp.getCurrentValue();
    // This target is one ulp from 1, so it is ignored; the remaining 5 steps still end on 1.0
    // without restarting over 10 steps.
    ramp.setTargetValue (std::nextafter (1.0f, 2.0f));
    for (int i = 0; i < 5; ++i)
        ramp.getNextValue();

    EXPECT_GT (halfway, 0.4f);
    EXPECT_EQ (ramp.getCurrentValue(), 1.0f);
    EXPECT_FALSE (ramp.isSmoothing());
}

TEST (LinearRamp, NewTargetMidRampRestartsFromCurrentValueOverFullLength)
{
    LinearRamp ramp (0.0f);
    ramp.reset (10);
    ramp.setTargetValue (1.0f);
    for (int i = 0; i < 4; ++i)
        ramp.getNextValue();

    const float from = ramp.getCurrentValue();
    ramp.setTargetValue (-1.0f);
    // A new target restarts a full 10-step ramp from the current value, e.g. from 0.4 each step is
    // -0.14.
    const float step = (-1.0f - from) / 10.0f;

    EXPECT_EQ (ramp.getNextValue(), from + step);
    // Starts at 1 to count the step already taken above.
    int remaining = 1;
    while (ramp.isSmoothing())
    {
        ramp.getNextValue();
        ++remaining;
    }
    EXPECT_EQ (remaining, 10);
    EXPECT_EQ (ramp.getCurrentValue(), -1.0f);
}

TEST (LinearRamp, ZeroLengthTakesTargetsAtOnce)
{
    LinearRamp ramp (5.0f);
    // With no length set, the ramp has zero steps and takes the target at once.
    ramp.setTargetValue (2.0f); // never given a length
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getCurrentValue(), 2.0f);

    ramp.reset (44100.0, 0.0);
    ramp.setTargetValue (3.0f);
    EXPECT_EQ (ramp.getCurrentValue(), 3.0f);
}

TEST (LinearRamp, JumpAndResetEndRampAtOnce)
{
    LinearRamp ramp (0.0f);
    ramp.reset (100);
    ramp.setTargetValue (1.0f);
    ramp.getNextValue();
    ramp.setCurrentAndTargetValue (4.0f);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getNextValue(), 4.0f);

    ramp.setTargetValue (8.0f);
    ramp.getNextValue();
    // A reset during a ramp jumps the current value to the target, 8.
    ramp.reset (48000.0, 0.05);
    EXPECT_FALSE (ramp.isSmoothing());
    EXPECT_EQ (ramp.getCurrentValue(), 8.0f);
}

TEST (LinearRamp, SkipAdvancesSeveralStepsOrEndsTheRamp)
{
    LinearRamp ramp (0.0f);
    ramp.reset (8);
    ramp.setTargetValue (8.0f);
    // Each step is 1, so skip (3) gives 3; skipping past the end stops on the target.
    EXPECT_EQ (ramp.skip (3), 3.0f);
    EXPECT_EQ (ramp.getNextValue(), 4.0f);
    EXPECT_EQ (ramp.skip (100), 8.0f);
    EXPECT_FALSE (ramp.isSmoothing());
}

TEST (MultiplicativeRamp, MovesByEqualRatios)
{
    MultiplicativeRamp ramp (1.0f);
    ramp.reset (3);
    ramp.setTargetValue (8.0f);
    // The ratio is the cube root of 8, which is 2 per step; the last value must be exact.
    EXPECT_NEAR (ramp.getNextValue(), 2.0f, 1.0e-5f);
    EXPECT_NEAR (ramp.getNextValue(), 4.0f, 1.0e-5f);
    EXPECT_EQ (ramp.getNextValue(), 8.0f);
}

TEST (MultiplicativeRamp, UsesTheSameToleranceForIgnoringTargets)
{
    MultiplicativeRamp ramp (1000.0f);
    ramp.reset (10);
    ramp.setTargetValue (std::nextafter (1000.0f, 2000.0f));
    EXPECT_FALSE (ramp.isSmoothing());
    ramp.setTargetValue (1001.0f);
    EXPECT_TRUE (ramp.isSmoothing());
    // Halfway through a geometric ramp, the value is the geometric mean of its two ends.
    EXPECT_NEAR (ramp.skip (5), std::sqrt (1000.0f * 1001.0f), 1.0e-2f);
}
