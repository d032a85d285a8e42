#include <gtest/gtest.h>

#include "BiquadFilter.h"
#include "Engine/ReelToReelMode.h"
#include "support/CharacterModeSignals.h"

using namespace CharacterModeSignals;

namespace
{
double fromDecibels (double decibels) { return std::pow (10.0, decibels / 20.0); }

// Runs silence long enough for every glide to settle, leaving all signal state at zero.
void settleOnSilence (ReelToReelMode& mode, int rate, int blockSize)
{
    juce::AudioBuffer<float> silence (2, rate / 5);
    silence.clear();
    runBlocks (mode, silence, blockSize);
}
} // namespace

// The gains between the stages, continuous and piecewise linear in dB.
TEST (ReelToReelMode, GainScheduleOverBake)
{
    struct Case
    {
        float bake;
        double a, b, shelf, makeup; // dB
    };
    const Case cases[] = {
        { 0.0f, 0, 0, 0, 0 },          { 0.1f, 0, 0, 0, -0.8 },    { 0.25f, 0, 0, 0, -2 },
        { 0.4f, -6, 0, 0, 3.4 },       { 0.5f, -10, 0, 0, 7 },      { 0.6f, -10, -1.6, 0, 9.1 },
        { 0.75f, -10, -4, 0, 12.25 },  { 0.9f, -10, -7, -0.9, 16 }, { 1.0f, -10, -9, -1.5, 18.5 },
    };
    for (const auto& c : cases)
    {
        const auto g = ReelToReelMode::gainsFor (c.bake);
        SCOPED_TRACE (testing::Message() << "bake " << c.bake);
        EXPECT_NEAR (g.afterStage0, fromDecibels (c.a), 2e-6 * fromDecibels (c.a));
        EXPECT_NEAR (g.afterStage1, fromDecibels (c.b), 2e-6 * fromDecibels (c.b));
        EXPECT_NEAR (g.lowShelfDecibels, c.shelf, 1e-5);
        EXPECT_NEAR (g.makeup, fromDecibels (c.makeup), 1e-5 * fromDecibels (c.makeup));
    }
}

// The sigmoid shaper at full bake, and no change at all at bake 0.
TEST (ReelToReelMode, SigmoidShaper)
{
    const std::pair<float, float> cases[] = {
        { 0.1f, 0.1714f }, { -0.1f, -0.1464f }, { 0.5f, 1.0913f }, { -0.5f, -0.4970f }, { 1.0f, 2.6282f }, { -1.0f, -0.5451f },
    };
    for (const auto& [in, out] : cases)
    {
        EXPECT_NEAR (ReelToReelStage::shape (in, 1.0f), out, 1e-4f) << in;
        EXPECT_EQ (ReelToReelStage::shape (in, 0.0f), in);
    }
    EXPECT_LT (std::abs (ReelToReelStage::shape (0.0f, 1.0f)), 1e-9f);
}

// The stage output gain, the modulation gain and the dynamic shelf boost.
TEST (ReelToReelMode, StageModulationAndShelfGains)
{
    const std::pair<float, float> stage[] = { { 0.0f, 1.0f }, { 0.5f, 0.7079458f }, { 1.0f, 0.5011872f } };
    for (const auto& [b, g] : stage)
        EXPECT_NEAR (ReelToReelStage::outputGainFor (b), g, 1e-6f) << b;

    const std::pair<float, float> modulation[] = { { 0.0f, 1.0f }, { 0.5f, 0.9225714f }, { 1.0f, 0.8511381f } };
    for (const auto& [m, g] : modulation)
        EXPECT_NEAR (ReelToReelMode::modulationGainFor (m), g, 1e-6f) << m;

    EXPECT_NEAR (ReelToReelMode::dynamicShelfDecibels (1.0f, 0.2f), 2.9f, 1e-6f);
    EXPECT_EQ (ReelToReelMode::dynamicShelfDecibels (0.0f, 0.7f), 0.0f);
}

// At bake 0 with no modulation every stage passes its input through the blend,
// shaper, shelves, saturator and gains untouched; only the four 10 Hz high-passes
// act, so the mode equals that cascade bit for bit.
TEST (ReelToReelMode, BakeZeroIsTheHighPassCascade)
{
    for (int rate : { 44100, 22050 })
    {
        ReelToReelMode mode;
        mode.prepare (rate, 512, 2);
        mode.setBake (0.0f);
        mode.setModulation (0.0f);
        settleOnSilence (mode, rate, 512);

        juce::Random random (8);
        juce::AudioBuffer<float> signal (2, rate / 2);
        fillNoise (signal, random, 0.9f);
        juce::AudioBuffer<float> expected (signal);
        runBlocks (mode, signal, 512);

        Harmolant::TwoPoleHighPassFilter<double> highPasses[4];
        for (auto& h : highPasses)
        {
            h.prepare (rate);
            h.setParameters (10.0, (double) 0.78f, 0.0);
        }
        for (int i = 0; i < expected.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                float x = expected.getSample (c, i);
                for (auto& h : highPasses)
                    x = (float) h.processSample ((double) x, c);
                expected.setSample (c, i, x);
            }

        ASSERT_TRUE (bitIdentical (signal, expected)) << "rate " << rate;
    }
}

// A change of modulation lowers the level at once: the very first samples are
// 0.8511381 times as loud. (The wet mix glides instead: its copy arrives only
// after 10 ms, and the output shelf it tilts starts from flat.)
TEST (ReelToReelMode, ModulationGainActsAtOnce)
{
    constexpr int rate = 44100;
    ReelToReelMode mode, reference;
    for (auto* m : { &mode, &reference })
    {
        m->prepare (rate, 256, 2);
        m->setBake (0.0f);
        m->setModulation (0.0f);
        settleOnSilence (*m, rate, 256);
    }
    mode.setModulation (1.0f);

    juce::Random random (2);
    juce::AudioBuffer<float> x (2, 256), y (2, 256);
    fillNoise (x, random, 0.5f);
    y.makeCopyOf (x);
    mode.process (x);
    reference.process (y);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            ASSERT_NEAR (x.getSample (c, i), 0.8511381f * y.getSample (c, i), 2e-3f * std::abs (y.getSample (c, i)) + 1e-6f) << i;
}

// With full modulation the inverted stereo delay adds a copy of each click
// 441 to 794 samples (10 to 18 ms) later: positive on the left, negative on
// the right. Without modulation there is no copy.
TEST (ReelToReelMode, ModulationAddsTheInvertedStereoEcho)
{
    constexpr int rate = 44100, spacing = 2205;
    for (float modulation : { 1.0f, 0.0f })
    {
        ReelToReelMode mode;
        mode.prepare (rate, 512, 2);
        mode.setBake (0.0f);
        mode.setModulation (modulation);
        settleOnSilence (mode, rate, 512);

        juce::AudioBuffer<float> signal (2, 3 * rate);
        fillClicks (signal, spacing);
        runBlocks (mode, signal, 512);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto echoes = echoesAfterClicks (signal, channel, spacing, 0, 400, 850);
            int lo = 1000, hi = -1;
            for (const auto& e : echoes)
            {
                lo = std::min (lo, e.lag);
                hi = std::max (hi, e.lag);
                if (modulation > 0.0f)
                    ASSERT_GT (channel == 0 ? e.value : -e.value, 0.1f) << "lag " << e.lag;
                else
                    ASSERT_LT (std::abs (e.value), 0.01f);
            }
            if (modulation > 0.0f)
            {
                SCOPED_TRACE (testing::Message() << "channel " << channel);
                EXPECT_GE (lo, 441);
                EXPECT_LE (hi, 794 + 6);
                EXPECT_GE (hi - lo, 300);
            }
        }
    }
}

// At every host rate from 22050 Hz up the output stays finite and bounded while
// bake sweeps 0 to 1 and back and the modulation moves every block.
TEST (ReelToReelMode, FiniteAtLowSampleRatesWithBakeSweptAndModulationAutomated)
{
    for (int rate : { 22050, 32000, 44100, 96000 })
        EXPECT_LT (peakOfAutomatedRun<ReelToReelMode> (rate), 10.0f) << "rate " << rate;
}

// Two instances fed the same input and automation give bit-identical output,
// including blocks of varying length and an empty block.
TEST (ReelToReelMode, TwoInstancesAreBitIdentical)
{
    EXPECT_EQ (firstDifferingBlock<ReelToReelMode> (48000, 480), -1);
}

// A stage given the tone designs another stage worked out for the same bake
// values gives what it gives working them out itself, block after block
// (bake gliding, standing, jumping), and carries on alike afterwards.
TEST (ReelToReelMode, StagesSharingToneDesignsMatchStagesAlone)
{
    constexpr int rate = 48000, blockSize = 256;
    ReelToReelStage designer, sharing, alone;
    for (auto* stage : { &designer, &sharing, &alone })
    {
        stage->prepare (rate, blockSize, 2);
        stage->reset();
    }

    std::vector<ReelToReelStage::ToneDesign> designs (blockSize);
    juce::AudioBuffer<float> bake (1, blockSize);
    juce::Random random (3);
    float b = 0.2f;

    for (int block = 0; block < 40; ++block)
    {
        const int n = block % 7 == 3 ? 100 : blockSize;
        for (int i = 0; i < n; ++i)
        {
            if (block % 4 == 1)
                b = juce::jlimit (0.0f, 1.0f, b + 0.0007f); // gliding
            else if (block % 4 == 3 && i == 50)
                b = random.nextFloat();                      // a jump; otherwise standing
            bake.setSample (0, i, b);
        }

        juce::AudioBuffer<float> input (2, n);
        fillNoise (input, random, 0.7f);
        juce::AudioBuffer<float> viaDesigns, byItself;
        viaDesigns.makeCopyOf (input);
        byItself.makeCopyOf (input);

        const bool moved = designer.designTone (bake.getReadPointer (0), n, designs.data());
        sharing.process (viaDesigns, bake, moved ? designs.data() : nullptr);
        if (moved)
            sharing.takeToneFrom (designer);
        alone.process (byItself, bake);

        EXPECT_EQ (moved, block == 0 || block % 4 == 1 || block % 4 == 3) << block;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (viaDesigns.getSample (c, i), byItself.getSample (c, i)) << "block " << block << ", sample " << i;
    }
}
