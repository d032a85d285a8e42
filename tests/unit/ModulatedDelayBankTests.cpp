#include <gtest/gtest.h>

#include "Dsp/ModulatedDelayBank.h"
#include "support/CharacterModeSignals.h"

namespace
{
constexpr int rate = 44100;

// Prepares a bank with the given stages on and both depths settled at once.
void setUp (ModulatedDelayBank& bank, bool first, bool second, float depth1, float depth2, float rate1, float rate2)
{
    bank.prepare (rate, 512, 2);
    bank.stage1Enabled = first;
    bank.stage2Enabled = second;
    bank.stage1Rate.setCurrentAndTargetValue (rate1);
    bank.stage2Rate.setCurrentAndTargetValue (rate2);
    bank.stage1Depth.setCurrentAndTargetValue (depth1);
    bank.stage2Depth.setCurrentAndTargetValue (depth2);
}

// Feeds a ramp of 1 per sample and returns the delay of each channel per sample
// (a linearly interpolated ramp gives its delay back exactly: x - out).
std::vector<std::vector<float>> impliedDelays (ModulatedDelayBank& bank, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, (float) i);
    bank.process (buffer, 1);

    std::vector<std::vector<float>> delays (2, std::vector<float> ((size_t) numSamples));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            delays[(size_t) c][(size_t) i] = (float) i - buffer.getSample (c, i);
    return delays;
}
} // namespace

// Depths of 0 read back the sample just written: the bank passes every bit, and
// so it does with both stages off.
TEST (ModulatedDelayBank, TransparentAtDepthZeroAndWithBothStagesOff)
{
    struct Case
    {
        bool first, second;
    };
    for (const auto& c : { Case { true, true }, Case { false, false }, Case { false, true } })
    {
        ModulatedDelayBank bank;
        setUp (bank, c.first, c.second, 0.0f, 0.0f, 0.3f, 6.0f);
        juce::Random random (5);
        juce::AudioBuffer<float> buffer (2, 1024);
        for (int block = 0; block < 8; ++block)
        {
            CharacterModeSignals::fillNoise (buffer, random, 1.0f);
            juce::AudioBuffer<float> input (buffer);
            bank.process (buffer, 1);
            ASSERT_TRUE (CharacterModeSignals::bitIdentical (buffer, input)) << c.first << c.second;
        }
    }
}

// A stage's delay moves between half and all of its depth: 6 ms gives 132.3 to
// 264.6 samples at 44.1 kHz. The first stage alone behaves the same way.
TEST (ModulatedDelayBank, RampInputShowsTheDelayRange)
{
    struct Case
    {
        bool first, second;
        float depth1, depth2;
        float shortest, longest;
    };
    const Case cases[] = {
        { false, true, 0.0f, 6.0f, 132.3f, 264.6f },
        { true, false, 5.25f, 0.0f, 115.7625f, 231.525f },
        { true, true, 2.0f, 4.0f, 132.3f, 264.6f },
    };

    for (const auto& c : cases)
    {
        ModulatedDelayBank bank;
        setUp (bank, c.first, c.second, c.depth1, c.depth2, 2.0f, 1.28f);
        const auto delays = impliedDelays (bank, 2 * rate);
        float lo = 1e9f, hi = -1e9f;
        for (size_t i = 2000; i < delays[0].size(); ++i)
        {
            lo = std::min (lo, delays[0][i]);
            hi = std::max (hi, delays[0][i]);
        }
        // With two stages in series the two sweeps add up but never reach both extremes at once.
        if (c.first && c.second)
        {
            EXPECT_GT (lo, c.shortest - 0.05f);
            EXPECT_LT (hi, c.longest + 0.05f);
            EXPECT_GT (hi - lo, 0.7f * (c.longest - c.shortest));
        }
        else
        {
            EXPECT_NEAR (lo, c.shortest, 0.05f);
            EXPECT_NEAR (hi, c.longest, 0.05f);
        }
    }
}

// With invertRight channel 1 moves the opposite way: the two delays always add
// up to 1.5 times the depth, so one is longest when the other is shortest.
TEST (ModulatedDelayBank, InvertedRightSweepsTheOtherWay)
{
    ModulatedDelayBank bank;
    setUp (bank, false, true, 0.0f, 6.0f, 0.0f, 1.28f);
    bank.invertRight = true;
    const auto delays = impliedDelays (bank, rate);
    for (size_t i = 1000; i < delays[0].size(); ++i)
        ASSERT_NEAR (delays[0][i] + delays[1][i], 1.5f * 264.6f, 0.05f) << i;
}

// A depth beyond 20 ms is held at the longest delay the lines hold (882 samples at 44.1 kHz).
TEST (ModulatedDelayBank, DelayIsHeldAtTheLineLength)
{
    ModulatedDelayBank bank;
    setUp (bank, true, false, 100.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ (bank.getMaximumDelaySamples(), 882);
    const auto delays = impliedDelays (bank, rate / 2);
    for (size_t i = 1000; i < delays[0].size(); ++i)
        ASSERT_NEAR (delays[0][i], 882.0f, 0.001f) << i;
}

// A new depth glides: the second stage takes 0.1 s to reach it, starting from 0.
TEST (ModulatedDelayBank, DepthChangeGlides)
{
    ModulatedDelayBank bank;
    setUp (bank, false, true, 0.0f, 0.0f, 0.0f, 1.28f);
    bank.stage2Depth.setTargetValue (6.0f);
    const auto delays = impliedDelays (bank, rate / 5);
    const float midway = delays[0][2205];
    EXPECT_GT (midway, 0.5f * 132.3f - 0.1f);
    EXPECT_LT (midway, 0.5f * 264.6f + 0.1f);
    EXPECT_GE (delays[0][6000], 132.3f - 0.05f);
}
