#include "Compressor.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

using namespace Harmolant;

namespace
{
    juce::dsp::ProcessSpec spec (double sampleRate, int maxBlock)
    {
        return { sampleRate, (juce::uint32) maxBlock, 2 };
    }

    void run (Compressor& compressor, juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::AudioBuffer<float> constant (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, samples);
        return buffer;
    }
}

TEST (CompressorDecibels, TableValuesAndBranches)
{
    struct Case
    {
        float decibels;
        float gain;
    };
    const Case toGain[] = {
        { 0.0f, 1.0000008f },            // entry 1800, as the fused table computation gives it
        { -180.0f, 0.0f }, { -500.0f, 0.0f }, { NAN, 0.0f },
        { -179.9f, 1.0115795e-9f },
        { -20.0f, 0.1f }, { 6.0f, 1.9952623f }, { 59.9f, 988.5531f },
        { 59.95f, 0.5f * (988.5531f + 999.9999f) }, // halfway to the last entry
        { 60.0f, 1000.0f }, { 80.0f, 10000.0f },
    };
    for (const auto& c : toGain)
        EXPECT_NEAR (fastDecibelsToGain (c.decibels), c.gain, c.gain * 2.0e-6f + 1.0e-12f) << c.decibels;

    EXPECT_EQ (fastDecibelsToGain (-180.0f), 0.0f);
    EXPECT_GT (fastDecibelsToGain (std::nextafter (-180.0f, 0.0f)), 0.0f);

    const Case toDecibels[] = {
        { 0.0f, 1.0f }, { -180.0f, 0.0f }, { -180.0f, -1.0f }, { -180.0f, NAN }, { -180.0f, 9.0e-10f },
        { 60.0f, 1000.0f }, { 80.0f, 10000.0f }, { 6.0206f, 2.0f }, { -6.0206f, 0.5f },
    };
    for (const auto& c : toDecibels)
        EXPECT_NEAR (fastGainToDecibels (c.gain), c.decibels, 1.0e-4f) << c.gain;

    EXPECT_EQ (fastGainToDecibels (1.0f), 0.0f);
}

TEST (CompressorDecibels, LookupJustBelowSixtyDecibelsStaysInTheTable)
{
    // The table position of a value just below 60 dB rounds to the last entry
    // itself; the result is that entry, not an interpolation past the table.
    for (float d = std::nextafter (60.0f, 0.0f); d > 59.9995f; d = std::nextafter (d, 0.0f))
    {
        const float gain = fastDecibelsToGain (d);
        ASSERT_TRUE (std::isfinite (gain)) << d;
        ASSERT_GE (gain, 999.0f) << d;
        ASSERT_LE (gain, 999.9999f) << d;
    }
    EXPECT_EQ (fastDecibelsToGain (std::nextafter (60.0f, 0.0f)), 999.9999f);
}

TEST (CompressorDecibels, AccuracyAcrossTheRange)
{
    // Gain to dB: never above the exact value, at most 0.0085 dB below it.
    for (double db = -179.0; db < 59.9; db += 0.0731)
    {
        const auto gain = (float) std::pow (10.0, db / 20.0);
        const double exact = 20.0 * std::log10 ((double) gain);
        const double fast = fastGainToDecibels (gain);
        ASSERT_LE (fast, exact + 1.0e-5) << db;
        ASSERT_GE (fast, exact - 0.0086) << db;

        // dB to gain: linear interpolation over 0.1 dB steps.
        const double fastGain = fastDecibelsToGain ((float) db);
        ASSERT_NEAR (fastGain / std::pow (10.0, db / 20.0), 1.0, 5.0e-5) << db;
    }
}

TEST (Compressor, StaticCurveWithSoftKnee)
{
    // Threshold -20 dB, knee 18 dB, ratio 4 (slope -0.75): no reduction up to
    // -29 dB, a quadratic knee to -11 dB, then a straight line.
    struct Case
    {
        double levelDb, reductionDb;
    };
    const Case cases[] = {
        { -60.0, 0.0 }, { -29.0, 0.0 }, { -20.0, -0.75 * 81.0 * 0.5 / 18.0 },
        { -11.0, -0.75 * 9.0 }, { -5.0, -0.75 * 15.0 }, { 0.0, -15.0 }, { 12.0, -24.0 },
    };

    for (const auto& c : cases)
    {
        Compressor compressor;
        compressor.prepare (spec (48000.0, 256));
        compressor.setRmsDetector (false);
        compressor.setThreshold (-20.0f);
        compressor.setKnee (18.0f);
        compressor.setRatio (4.0f);
        compressor.setAttack (0.0f);  // coefficient 1: the reduction follows the curve at once
        compressor.setRelease (0.0f);

        const auto level = (float) std::pow (10.0, c.levelDb / 20.0);
        auto buffer = constant (2, 256, level);
        run (compressor, buffer);
        const double applied = DspTestSupport::toDecibels (buffer.getSample (1, 255) / level);
        EXPECT_NEAR (applied, c.reductionDb, 0.02) << c.levelDb << " dB";
    }
}

TEST (Compressor, HardKneeAndRatioOne)
{
    // Knee 0: a level exactly at the threshold gives no reduction.
    Compressor atThreshold;
    atThreshold.prepare (spec (44100.0, 64));
    atThreshold.setRmsDetector (false);
    atThreshold.setThreshold (fastGainToDecibels (0.5f));
    atThreshold.setAttack (0.0f);
    auto buffer = constant (1, 64, 0.5f);
    run (atThreshold, buffer);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (buffer.getSample (0, i), 0.5f * fastDecibelsToGain (0.0f)) << i;

    // Ratio 1: only the makeup gain is applied, however loud the input.
    Compressor makeupOnly;
    makeupOnly.prepare (spec (44100.0, 64));
    makeupOnly.setRatio (1.0f);
    makeupOnly.setThreshold (-40.0f);
    makeupOnly.setMakeupGain (6.0f, true);
    auto loud = constant (2, 64, 0.9f);
    run (makeupOnly, loud);
    for (int i = 0; i < 64; ++i)
        ASSERT_FLOAT_EQ (loud.getSample (0, i), 0.9f * fastDecibelsToGain (6.0f));
}

namespace
{
    // A peak-detecting compressor with threshold -30 dB and ratio 10 meets a
    // 0 dB level: the reduction heads for -27 dB. Returns the reduction in dB
    // after `attackSamples`, and then, once settled there, the linear gain
    // after `releaseSamples` of a level below the threshold.
    struct Movement
    {
        double reductionDb, recoveredGain;
    };

    Movement attackAndRelease (Compressor& compressor, int attackSamples, int releaseSamples)
    {
        compressor.setRmsDetector (false);
        compressor.setThreshold (-30.0f);
        compressor.setRatio (10.0f);

        auto loud = constant (1, attackSamples, 1.0f);
        run (compressor, loud);
        const double reductionDb = DspTestSupport::toDecibels (loud.getSample (0, attackSamples - 1));

        for (int i = 0; i < 40; ++i)
        {
            auto settle = constant (1, 4000, 1.0f);
            run (compressor, settle);
        }

        auto quiet = constant (1, releaseSamples, 0.01f);
        run (compressor, quiet);
        return { reductionDb, quiet.getSample (0, releaseSamples - 1) / 0.01 };
    }
}

TEST (Compressor, AttackInDecibelsReleaseInLinearGain)
{
    // Attack: the reduction closes its distance to the target (-27 dB) by the
    // factor exp (-1 / (attack * rate)) per sample, in decibels: after about
    // one time constant it is 1 - 1/e of the way. Release: the linear gain closes
    // its distance to unity the same way with the release time, from
    // 10^(-27/20). The gain's table conversions are exact to about 0.01 dB.
    struct Case
    {
        float attack, release;
        double rate;
        bool setBeforePrepare;
    };
    const Case cases[] = {
        { 0.005f, 0.05f, 48000.0, false },
        { 0.002f, 0.14f, 44100.0, false },
        { 0.01f, 0.15f, 48000.0, true }, // set before prepare: prepare works both out for its rate
    };

    for (const auto& c : cases)
    {
        Compressor compressor;
        if (c.setBeforePrepare)
        {
            compressor.setAttack (c.attack);
            compressor.setRelease (c.release);
        }
        compressor.prepare (spec (c.rate, 4000));
        if (! c.setBeforePrepare)
        {
            compressor.setAttack (c.attack);
            compressor.setRelease (c.release);
        }

        const auto attackTau = (int) std::lround (c.attack * c.rate);
        const auto releaseTau = (int) std::lround (c.release * c.rate);
        const auto moved = attackAndRelease (compressor, attackTau, releaseTau);

        const double attackLeft = std::exp (-attackTau / (c.attack * c.rate));
        const double releaseLeft = std::exp (-releaseTau / (c.release * c.rate));
        const double start = std::pow (10.0, -27.0 / 20.0);
        EXPECT_NEAR (moved.reductionDb, -27.0 * (1.0 - attackLeft), 0.01) << c.attack << " s at " << c.rate;
        EXPECT_NEAR (moved.recoveredGain, 1.0 - (1.0 - start) * releaseLeft, 0.002) << c.release << " s at " << c.rate;
    }
}

TEST (Compressor, RmsDetectorAveragesOverChannels)
{
    // Threshold -20 dB, ratio 2, no knee, instant attack and release: the
    // gain follows the RMS level at once. Channels at 0.6 and -0.8 have a
    // mean square of 0.5 (-3.01 dB), reached with a time constant of 10 ms.
    Compressor compressor;
    compressor.prepare (spec (48000.0, 512));
    compressor.setThreshold (-20.0f);
    compressor.setRatio (2.0f);
    compressor.setAttack (0.0f);
    compressor.setRelease (0.0f);

    const auto reductionFor = [] (double meanSquare) { return -0.5 * (10.0 * std::log10 (meanSquare) + 20.0); };
    const auto block = []
    {
        juce::AudioBuffer<float> b (2, 512);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), 0.6f, 512);
        juce::FloatVectorOperations::fill (b.getWritePointer (1), -0.8f, 512);
        return b;
    };
    const auto appliedDb = [] (const juce::AudioBuffer<float>& b, int i) { return DspTestSupport::toDecibels (b.getSample (0, i) / 0.6); };

    auto first = block();
    run (compressor, first);
    EXPECT_NEAR (appliedDb (first, 479), reductionFor (0.5 * (1.0 - std::exp (-1.0))), 0.02);

    for (int i = 0; i < 20; ++i)
    {
        auto more = block();
        run (compressor, more);
    }
    const double steady = reductionFor (0.5);
    auto settled = block();
    run (compressor, settled);
    EXPECT_NEAR (appliedDb (settled, 511), steady, 0.02);

    // Choosing the same detector again keeps the state.
    compressor.setRmsDetector (true);
    auto same = block();
    run (compressor, same);
    EXPECT_NEAR (appliedDb (same, 0), steady, 0.02);

    // Switching away and back clears it: the level starts again from silence.
    compressor.setRmsDetector (false);
    compressor.setRmsDetector (true);
    auto cleared = block();
    run (compressor, cleared);
    EXPECT_NEAR (appliedDb (cleared, 0), 0.0, 0.001);
    EXPECT_NEAR (appliedDb (cleared, 479), reductionFor (0.5 * (1.0 - std::exp (-1.0))), 0.02);
}

TEST (Compressor, SilenceRecoversTowardsUnity)
{
    Compressor compressor;
    compressor.prepare (spec (44100.0, 512));
    compressor.setThreshold (-40.0f);
    auto loud = constant (2, 512, 1.0f);
    run (compressor, loud);
    EXPECT_LT (DspTestSupport::toDecibels (loud.getSample (0, 511)), -1.0);

    for (int i = 0; i < 200; ++i)
    {
        auto silent = constant (2, 512, 0.0f);
        run (compressor, silent);
        ASSERT_EQ (silent.getMagnitude (0, 512), 0.0f);
    }

    // A level below the threshold now passes at (almost) unity: the linear
    // gain stalls a few hundredths of a percent below it, where a release step
    // falls under half a float step (about -0.004 dB).
    auto quiet = constant (2, 1, 0.001f);
    run (compressor, quiet);
    EXPECT_NEAR (DspTestSupport::toDecibels (quiet.getSample (0, 0) / 0.001), 0.0, 0.01);
}

TEST (Compressor, MakeupGainRampsOver25Milliseconds)
{
    Compressor compressor;
    compressor.prepare (spec (48000.0, 2000));
    compressor.setRatio (1.0f);
    compressor.setMakeupGain (6.0f, false);

    auto buffer = constant (1, 2000, 0.5f);
    run (compressor, buffer);
    EXPECT_NEAR (buffer.getSample (0, 599) / 0.5f, fastDecibelsToGain (3.0f), 1.0e-4f);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 1199) / 0.5f, fastDecibelsToGain (6.0f));
    EXPECT_FLOAT_EQ (buffer.getSample (0, 1999) / 0.5f, fastDecibelsToGain (6.0f));
}

TEST (Compressor, EmptyBlocksAndUnpreparedLeaveEverythingAlone)
{
    Compressor unprepared;
    auto buffer = constant (2, 32, 0.9f);
    run (unprepared, buffer);
    EXPECT_EQ (buffer.getSample (1, 31), 0.9f);

    // A compressor given empty blocks and blocks without channels carries on
    // exactly like one that never saw them.
    Compressor interrupted, straight;
    for (auto* c : { &interrupted, &straight })
    {
        c->prepare (spec (44100.0, 64));
        auto loud = constant (2, 64, 1.0f);
        run (*c, loud);
    }

    juce::AudioBuffer<float> empty (2, 0);
    run (interrupted, empty);
    juce::AudioBuffer<float> noChannels (0, 64);
    run (interrupted, noChannels);

    auto a = constant (2, 64, 0.7f), b = constant (2, 64, 0.7f);
    run (interrupted, a);
    run (straight, b);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    EXPECT_LT (a.getSample (0, 0), 0.7f); // still reducing from the loud block
}

TEST (Compressor, BlocksLongerThanPreparedAreProcessedInParts)
{
    Compressor small, large;
    small.prepare (spec (48000.0, 48));
    large.prepare (spec (48000.0, 1024));
    for (auto* c : { &small, &large })
    {
        c->setThreshold (-30.0f);
        c->setAttack (0.001f);
    }

    juce::AudioBuffer<float> a (2, 1000), b (2, 1000);
    for (int i = 0; i < 1000; ++i)
        for (int ch = 0; ch < 2; ++ch)
            a.setSample (ch, i, (float) std::sin (i * 0.03 + ch));
    b.makeCopyOf (a);

    run (small, a);
    run (large, b);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << " " << i;
}
