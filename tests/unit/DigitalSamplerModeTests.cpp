#include <gtest/gtest.h>

#include <cmath>

#include "Engine/DigitalSamplerMode.h"
#include "Modes2TestSupport.h"

using Modes2Test::toDecibels;

namespace
{
// Prepares the mode at the given amounts and processes silence until the
// crusher's 50 ms ramps and the 25 ms bake ramp have settled.
void settle (DigitalSamplerMode& mode, int sampleRate, float bake, float modulation)
{
    mode.prepare (sampleRate, 512, 2);
    mode.setBake (bake);
    mode.setModulation (modulation);
    mode.reset();
    Modes2Test::run (mode, sampleRate, 512, 0.1, Modes2Test::silence);
}
} // namespace

TEST (DigitalSamplerMode, StageValuesFollowBakeAndModulation)
{
    struct Case
    {
        float bake, modulation;
        float clock, mix, cutoff, stageDb, levelDb;
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 12019.0f, 0.0f, 21500.0f, 0.0f, 0.0f },
        { 0.5f, 0.0f, 9893.0f, 0.21875f, 17958.0f, 0.5f, 0.5f },
        { 1.0f, 1.0f, 8143.0f, 0.4f, 15000.0f, 1.0f, -0.4f },
        { 0.0f, 1.0f, 12019.0f, 0.0f, 21500.0f, 0.0f, -1.4f },
        { 0.5f, 0.5f, 9893.0f, 0.21875f, 17958.0f, 0.5f, -0.2f },
    };

    for (const auto& c : cases)
    {
        DigitalSamplerMode mode;
        settle (mode, 44100, c.bake, c.modulation);
        const auto& crusher = Modes2TestAccess::samplerCrusher (mode);
        SCOPED_TRACE (testing::Message() << "bake " << c.bake << " modulation " << c.modulation);

        EXPECT_NEAR (Modes2TestAccess::clockTarget (crusher), c.clock, 0.5f);
        EXPECT_NEAR (Modes2TestAccess::mixTarget (crusher), c.mix, 1.0e-6f);
        EXPECT_EQ (Modes2TestAccess::bitDepthTarget (crusher), 12.0f);
        EXPECT_EQ (Modes2TestAccess::jitterTarget (crusher), 0.33f);
        EXPECT_FLOAT_EQ (Modes2TestAccess::offsetTarget (crusher), 2.16f);
        EXPECT_NEAR (Modes2TestAccess::samplerCutoff (mode, 0), c.cutoff, 0.5f);
        EXPECT_NEAR (Modes2TestAccess::samplerCutoff (mode, 1), c.cutoff, 0.5f);
        EXPECT_FLOAT_EQ (Modes2TestAccess::samplerQ (mode, 0), 0.49f);
        EXPECT_FLOAT_EQ (Modes2TestAccess::samplerQ (mode, 1), 1.3f);
        EXPECT_NEAR (toDecibels (Modes2TestAccess::samplerStageGain (mode)), c.stageDb, 1.0e-4f);
        EXPECT_NEAR (toDecibels (Modes2TestAccess::samplerLevelGain (mode)), c.levelDb, 1.0e-4f);
    }
}

TEST (DigitalSamplerMode, LowPassPairStaysBelowNyquist)
{
    // 21500 Hz (bake 0) and 15000 Hz (bake 1) lie above half of the lower rates:
    // the pair is held at 0.495 × the rate there, and untouched from 44.1 kHz up.
    struct Case
    {
        int rate;
        float bake, cutoff;
    };

    const Case cases[] = {
        { 22050, 0.0f, 10914.75f }, { 22050, 1.0f, 10914.75f }, { 32000, 0.0f, 15840.0f },
        { 32000, 1.0f, 15000.0f },  { 44100, 0.0f, 21500.0f },  { 48000, 0.0f, 21500.0f },
    };

    for (const auto& c : cases)
    {
        DigitalSamplerMode mode;
        settle (mode, c.rate, c.bake, 0.0f);
        EXPECT_NEAR (Modes2TestAccess::samplerCutoff (mode, 0), c.cutoff, 0.5f) << c.rate << " Hz, bake " << c.bake;
    }
}

TEST (DigitalSamplerMode, OutputStaysFiniteWithEveryParameterAutomated)
{
    Modes2Test::expectFiniteWithEveryParameterAutomated<DigitalSamplerMode>();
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
        DigitalSamplerMode mode;
        settle (mode, 44100, c.bake, 0.0f);
        EXPECT_NEAR (Modes2Test::sineGainDecibels (mode, 44100, 1000.0), c.decibels, c.tolerance) << c.bake;
    }
}

TEST (DigitalSamplerMode, SeededRunsAreReproducible)
{
    // The crusher's jitter is the mode's only random source: the thread's generator.
    EXPECT_EQ (Modes2Test::seededRender<DigitalSamplerMode> (5, {}), Modes2Test::seededRender<DigitalSamplerMode> (5, {}));
    EXPECT_NE (Modes2Test::seededRender<DigitalSamplerMode> (5, {}), Modes2Test::seededRender<DigitalSamplerMode> (6, {}));
}
