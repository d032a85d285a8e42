/*
 * Tests the one-pole high-pass filter: its coefficient for a given cutoff and rate, its decay
 * after a step, the separate state kept per channel, and plain pass-through on channels outside
 * the prepared count.
 */
#include "Dsp/OnePoleHighPass.h"

#include <gtest/gtest.h>
#include <cmath>

TEST (OnePoleHighPass, CoefficientForCutoffAndRate)
{
    struct Case
    {
        float sampleRate, cutoff, coefficient;
    };
    // The values fit a = T / (T + 1 / (2π · cutoff)) with T = 1 / rate. For example, 1000 Hz at
    // 44100 Hz gives T ≈ 22.68 µs and 1 / (2π · 1000) ≈ 159.15 µs, so a ≈ 0.1247.
    const Case cases[] = {
        { 44100.0f, 1000.0f, 0.12470798f },
        { 44100.0f, 410.0f, 0.05519111f },
        { 48000.0f, 410.0f, 0.05093524f },
    };
    for (const auto& c : cases)
    {
        OnePoleHighPass filter;
        filter.prepare (c.sampleRate, 2);
        filter.setCutoff (c.cutoff);
        EXPECT_FLOAT_EQ (filter.getCoefficient(), c.coefficient) << c.cutoff << " at " << c.sampleRate;
    }

    // The constructed coefficient is the one for 1000 Hz at 44100 Hz.
    EXPECT_FLOAT_EQ (OnePoleHighPass().getCoefficient(), 0.12470798f);
}

TEST (OnePoleHighPass, StepResponseDecaysByOneMinusCoefficient)
{
    OnePoleHighPass filter;
    filter.prepare (44100.0f, 2);
    filter.setCutoff (410.0f);
    const double a = filter.getCoefficient();

    const float c = 0.8f;
    // The state moves a of the way toward the input and the output is input minus state. A held
    // input of c therefore gives c(1 - a), then c(1 - a)², and so on.
    double expected = c * (1.0 - a);
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_NEAR (filter.processSample (c, 0), expected, 1.0e-6) << i;
        expected *= 1.0 - a;
    }

    // reset clears the state, so the first output after it repeats the first step value.
    filter.reset();
    EXPECT_FLOAT_EQ (filter.processSample (c, 0), (float) (c * (1.0 - a)));
}

TEST (OnePoleHighPass, ChannelsAreIndependent)
{
    OnePoleHighPass filter;
    filter.prepare (48000.0f, 2);
    filter.setCutoff (410.0f);
    // Only channel 0 is driven here, so channel 1 must still behave exactly like a fresh filter.
    for (int i = 0; i < 100; ++i)
        filter.processSample (1.0f, 0);

    const float first = filter.processSample (0.5f, 1);
    OnePoleHighPass fresh;
    fresh.prepare (48000.0f, 2);
    fresh.setCutoff (410.0f);
    EXPECT_EQ (first, fresh.processSample (0.5f, 1));
}

TEST (OnePoleHighPass, ChannelsOutsideThePreparedOnesAreNotRead)
{
    OnePoleHighPass unprepared;
    // An unprepared filter, or a channel index outside the prepared range (including negative
    // ones), returns the input unchanged.
    EXPECT_EQ (unprepared.processSample (0.5f, 0), 0.5f);

    OnePoleHighPass mono;
    mono.prepare (44100.0f, 1);
    EXPECT_EQ (mono.processSample (0.5f, 1), 0.5f);
    EXPECT_EQ (mono.processSample (0.5f, -1), 0.5f);
}
