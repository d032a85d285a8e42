#include "Shared/Compressor.h"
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
    EXPECT_EQ (atThreshold.getGainComputer().getGainReduction(), 0.0f);
    EXPECT_GE (buffer.getSample (0, 63), 0.5f);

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

TEST (Compressor, AttackInDecibelsReleaseInLinearGain)
{
    Compressor compressor;
    compressor.prepare (spec (48000.0, 4800));
    compressor.setRmsDetector (false);
    compressor.setThreshold (-30.0f);
    compressor.setRatio (10.0f);
    compressor.setAttack (0.005f);
    compressor.setRelease (0.05f);
    const auto& gc = compressor.getGainComputer();
    EXPECT_NEAR (gc.getAttackCoefficient(), 1.0 - std::exp (-1.0 / 240.0), 1.0e-6);
    EXPECT_NEAR (gc.getReleaseCoefficient(), 1.0 - std::exp (-1.0 / 2400.0), 1.0e-6);

    // Attack: the distance to the target reduction (-27 dB for a 0 dB level)
    // shrinks by the same factor each sample.
    std::vector<float> reductions;
    for (int i = 0; i < 4; ++i)
    {
        auto one = constant (1, 1, 1.0f);
        run (compressor, one);
        reductions.push_back (gc.getGainReduction());
    }
    const float target = (1.0f / 10.0f - 1.0f) * 30.0f;
    const double ratio1 = (reductions[1] - target) / (reductions[0] - target);
    const double ratio2 = (reductions[3] - target) / (reductions[2] - target);
    EXPECT_NEAR (ratio1, 1.0 - gc.getAttackCoefficient(), 1.0e-4);
    EXPECT_NEAR (ratio2, 1.0 - gc.getAttackCoefficient(), 1.0e-4);

    auto settle = constant (1, 4800, 1.0f);
    run (compressor, settle);
    EXPECT_NEAR (gc.getGainReduction(), -27.0f, 0.02f);

    // Release: in silence the linear gain closes its gap to unity by a constant factor.
    auto silence = constant (1, 1, 0.0f);
    run (compressor, silence);
    const float gap0 = 1.0000008f - gc.getLinearGain();
    run (compressor, silence);
    const float gap1 = 1.0000008f - gc.getLinearGain();
    EXPECT_NEAR (gap1 / gap0, 1.0f - gc.getReleaseCoefficient(), 1.0e-3f);
}

TEST (Compressor, RmsDetectorAveragesOverChannels)
{
    Compressor compressor;
    compressor.prepare (spec (48000.0, 512));
    EXPECT_NEAR (compressor.getRmsCoefficient(), 1.0 - std::exp (-1.0 / 480.0), 1.0e-7);
    compressor.setRatio (1.0f);

    // Channels at 0.6 and 0.8: the mean square is 0.5.
    juce::AudioBuffer<float> buffer (2, 512);
    for (int block = 0; block < 20; ++block)
    {
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 0.6f, 512);
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), -0.8f, 512);
        run (compressor, buffer);
    }
    EXPECT_NEAR (compressor.getRmsState(), 0.5f, 1.0e-4f);

    // Choosing the same detector again keeps the state; switching clears it.
    compressor.setRmsDetector (true);
    EXPECT_GT (compressor.getRmsState(), 0.0f);
    compressor.setRmsDetector (false);
    EXPECT_EQ (compressor.getRmsState(), 0.0f);
}

TEST (Compressor, SilenceRecoversTowardsUnity)
{
    Compressor compressor;
    compressor.prepare (spec (44100.0, 512));
    compressor.setThreshold (-40.0f);
    auto loud = constant (2, 512, 1.0f);
    run (compressor, loud);
    EXPECT_LT (compressor.getGainComputer().getGainReduction(), -1.0f);

    for (int i = 0; i < 200; ++i)
    {
        auto silent = constant (2, 512, 0.0f);
        run (compressor, silent);
        ASSERT_EQ (silent.getMagnitude (0, 512), 0.0f);
    }
    // The linear gain stalls a few hundredths of a percent below unity, where
    // a release step falls under half a float step: about -0.004 dB.
    EXPECT_NEAR (compressor.getGainComputer().getGainReduction(), 0.0f, 0.01f);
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

    Compressor compressor;
    compressor.prepare (spec (44100.0, 64));
    auto loud = constant (2, 64, 1.0f);
    run (compressor, loud);
    const float reduction = compressor.getGainComputer().getGainReduction();
    const float rms = compressor.getRmsState();

    juce::AudioBuffer<float> empty (2, 0);
    run (compressor, empty);
    juce::AudioBuffer<float> noChannels (0, 64);
    run (compressor, noChannels);
    EXPECT_EQ (compressor.getGainComputer().getGainReduction(), reduction);
    EXPECT_EQ (compressor.getRmsState(), rms);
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

TEST (Compressor, SettersBeforePrepareAndPrepareRecomputes)
{
    Compressor compressor;
    compressor.setAttack (0.01f);
    EXPECT_EQ (compressor.getGainComputer().getAttackCoefficient(), 1.0f);
    EXPECT_EQ (compressor.getRmsCoefficient(), 0.0f);

    compressor.prepare (spec (48000.0, 64));
    EXPECT_NEAR (compressor.getGainComputer().getAttackCoefficient(), 1.0 - std::exp (-1.0 / 480.0), 1.0e-6);
    EXPECT_NEAR (compressor.getGainComputer().getReleaseCoefficient(), 1.0 - std::exp (-1.0 / 7200.0), 1.0e-6);
}
