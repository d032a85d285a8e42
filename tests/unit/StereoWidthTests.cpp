#include <gtest/gtest.h>

#include "Dsp/StereoWidth.h"
#include "support/CharacterModeSignals.h"

namespace
{
struct WidthCase
{
    float width;
    const char* name;
};

class StereoWidthTable : public ::testing::TestWithParam<WidthCase> {};
} // namespace

// A settled width w turns (L, R) into (mid + side, mid - side) with
// side = (w / 2)(L - R) and mid = (L + R) / 2; width 1 leaves every bit alone.
TEST_P (StereoWidthTable, SettledWidthScalesTheSideSignal)
{
    const float w = GetParam().width;
    StereoWidth width;
    width.setWidth (w); // before prepare there is no ramp: the width jumps
    width.prepare (44100);

    juce::Random random (7);
    juce::AudioBuffer<float> buffer (3, 256);
    CharacterModeSignals::fillNoise (buffer, random, 1.0f);
    juce::AudioBuffer<float> input (buffer);
    width.process (buffer);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float l = input.getSample (0, i), r = input.getSample (1, i);
        const float mid = (l + r) * 0.5f;
        const float side = (w * 0.5f) * (l - r);
        if (w == 1.0f)
        {
            ASSERT_EQ (buffer.getSample (0, i), l);
            ASSERT_EQ (buffer.getSample (1, i), r);
        }
        else
        {
            ASSERT_EQ (buffer.getSample (0, i), side + mid);
            ASSERT_EQ (buffer.getSample (1, i), mid - side);
        }
        ASSERT_EQ (buffer.getSample (2, i), input.getSample (2, i)) << "channel 2 must stay untouched";
    }

    if (w == 0.0f)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i)) << "width 0 is mono";
    }
    if (w == 2.0f)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float l = input.getSample (0, i), r = input.getSample (1, i);
            ASSERT_NEAR (buffer.getSample (0, i), (l + r) * 0.5f + (l - r), 1e-6f);
            ASSERT_NEAR (buffer.getSample (1, i), (l + r) * 0.5f - (l - r), 1e-6f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Widths, StereoWidthTable,
                          ::testing::Values (WidthCase { 1.0f, "unchanged" }, WidthCase { 0.0f, "mono" },
                                             WidthCase { 2.0f, "double" }, WidthCase { 0.5f, "narrow" }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Once prepared, a new width glides over 50 ms (2205 samples at 44.1 kHz),
// reset returns to 1 at once, and the next change glides from 1 again.
TEST (StereoWidth, GlidesOverFiftyMillisecondsAndResetReturnsToOne)
{
    StereoWidth width;
    width.prepare (44100);
    width.setWidth (0.0f);

    juce::AudioBuffer<float> buffer (2, 2205);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, 1.0f);
        buffer.setSample (1, i, -1.0f);
    }
    width.process (buffer);

    // side = w(i) for an input of (1, -1): the width ramps linearly to 0.
    EXPECT_NEAR (buffer.getSample (0, 0), 1.0f - 1.0f / 2205.0f, 1e-5f);
    EXPECT_NEAR (buffer.getSample (0, 1102), 1.0f - 1103.0f / 2205.0f, 1e-4f);
    EXPECT_EQ (buffer.getSample (0, 2204), 0.0f);
    EXPECT_EQ (width.getCurrentWidth(), 0.0f);

    width.reset();
    EXPECT_EQ (width.getCurrentWidth(), 1.0f);

    width.setWidth (2.0f);
    juce::AudioBuffer<float> one (2, 1);
    one.setSample (0, 0, 1.0f);
    one.setSample (1, 0, -1.0f);
    width.process (one);
    EXPECT_NEAR (one.getSample (0, 0), 1.0f + 1.0f / 2205.0f, 1e-5f) << "after reset the glide starts from 1";
}

// A target equal to the current one within float tolerance does not restart a glide.
TEST (StereoWidth, NearlyEqualTargetLeavesTheGlideAlone)
{
    StereoWidth width;
    width.prepare (44100);
    width.setWidth (0.0f);

    juce::AudioBuffer<float> buffer (2, 1000);
    buffer.clear();
    width.process (buffer);
    const float before = width.getCurrentWidth();
    width.setWidth (1.0e-39f); // within the absolute tolerance of the target 0
    width.process (buffer);
    EXPECT_NEAR (width.getCurrentWidth(), before - 1000.0f / 2205.0f, 1e-4f);
}
