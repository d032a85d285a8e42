#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Engine/VhsMode.h"
#include "Modes2TestSupport.h"

using Modes2Test::silence;
using Modes2Test::toDecibels;

namespace
{
void settle (VhsMode& mode, int sampleRate, float bake, float modulation)
{
    mode.prepare (sampleRate, 512, 2);
    mode.setBake (bake);
    mode.setModulation (modulation);
    mode.reset();
    Modes2Test::run (mode, sampleRate, 512, 0.1, silence);
}
} // namespace

TEST (VhsMode, BakeSharesFollowTheShapedQuarterSplit)
{
    // y = bake^0.8, stage k gets clamp (4y - k, 0, 1); stage 2's width follows its share.
    struct Case
    {
        float bake;
        float shares[4];
        float stage2Width;
    };

    const Case cases[] = {
        { 0.0f, { 0.0f, 0.0f, 0.0f, 0.0f }, 1.0f },
        { 0.2f, { 1.0f, 0.10378f, 0.0f, 0.0f }, 1.0f },
        { 0.5f, { 1.0f, 1.0f, 0.29739f, 0.0f }, 0.92268f },
        { 0.69f, { 1.0f, 1.0f, 0.97262f, 0.0f }, 0.74712f },
        { 0.698f, { 1.0f, 1.0f, 1.0f, 0.00016f }, 0.74f },
        { 1.0f, { 1.0f, 1.0f, 1.0f, 1.0f }, 0.74f },
    };

    for (const auto& c : cases)
    {
        VhsMode mode;
        settle (mode, 44100, c.bake, 0.0f);

        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR (Modes2TestAccess::vhsBakeShare (Modes2TestAccess::vhsStage (mode, k)), c.shares[k], 1.0e-4f)
                << "bake " << c.bake << " stage " << k;

        EXPECT_NEAR (Modes2TestAccess::vhsWidth (Modes2TestAccess::vhsStage (mode, 2)), c.stage2Width, 1.0e-4f) << c.bake;
    }
}

TEST (VhsMode, CrusherDriveAndHighPassFollowBake)
{
    struct Case
    {
        float bake;
        float clock, mix, jitter, offset;
        double highPass;
        float drive;
    };

    const Case cases[] = {
        { 0.0f, 22000.0f, 0.0f, 0.03f, 0.0f, 5.0, 0.0f },
        { 0.5f, 18816.0f, 0.1640625f, 0.33f, 0.25f, 54.2, 0.70711f },
        { 1.0f, 16093.0f, 0.3f, 0.33f, 0.5f, 85.0, 1.0f },
    };

    for (const auto& c : cases)
    {
        VhsMode mode;
        settle (mode, 44100, c.bake, 0.0f);
        const auto& crusher = Modes2TestAccess::vhsCrusher (mode);
        SCOPED_TRACE (testing::Message() << "bake " << c.bake);

        EXPECT_NEAR (Modes2TestAccess::clockTarget (crusher), c.clock, 0.5f);
        EXPECT_NEAR (Modes2TestAccess::mixTarget (crusher), c.mix, 1.0e-6f);
        EXPECT_NEAR (Modes2TestAccess::jitterTarget (crusher), c.jitter, 1.0e-6f);
        EXPECT_NEAR (Modes2TestAccess::offsetTarget (crusher), c.offset, 1.0e-6f);
        EXPECT_EQ (Modes2TestAccess::bitDepthTarget (crusher), 32.0f);
        EXPECT_NEAR (Modes2TestAccess::vhsHighPassFrequency (mode), c.highPass, 0.05);
        EXPECT_NEAR (Modes2TestAccess::vhsDriveAmount (mode), c.drive, 1.0e-5f);
    }
}

TEST (VhsMode, StageFiltersAndGainsFollowTheFullBake)
{
    // Per stage at bake 1: output gain, peak A, peak B and shelf gains in dB.
    // Filters and gains take the full per-sample bake, not the stage's share.
    const float gains[4][4] = {
        { 2.0f, 7.48f, 0.0f, -4.25f },
        { 2.55f, 6.48f, 0.0f, -2.0f },
        { 2.25f, 6.48f, 0.0f, -0.25f },
        { 2.0f, 4.25f, 7.48f, -2.0f },
    };

    for (float bake : { 0.0f, 0.5f, 1.0f })
    {
        VhsMode mode;
        settle (mode, 44100, bake, 0.0f);

        for (int k = 0; k < 4; ++k)
        {
            const auto& stage = Modes2TestAccess::vhsStage (mode, k);
            SCOPED_TRACE (testing::Message() << "bake " << bake << " stage " << k);
            EXPECT_NEAR (toDecibels (Modes2TestAccess::vhsStageGain (stage)), bake * gains[k][0], 1.0e-4f);
            EXPECT_NEAR (Modes2TestAccess::vhsPeakGain (stage, 0), bake * gains[k][1], 1.0e-5f);
            EXPECT_NEAR (Modes2TestAccess::vhsPeakGain (stage, 1), bake * gains[k][2], 1.0e-5f);
            EXPECT_NEAR (Modes2TestAccess::vhsShelfGain (stage), bake * gains[k][3], 1.0e-5f);
        }
    }
}

TEST (VhsMode, ModulationSharesSetDelayDepths)
{
    // Modulation 0.3: stage 0's share is 1 (6 ms and 3.1 ms), stage 1's is 0.2
    // (0.8 ms and 0.35 ms); stages 2 and 3 run no delay.
    VhsMode mode;
    settle (mode, 44100, 0.0f, 0.3f);

    const float shares[] = { 1.0f, 0.2f, 0.0f, 0.0f };
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (Modes2TestAccess::vhsModulationShare (Modes2TestAccess::vhsStage (mode, k)), shares[k], 1.0e-6f) << k;

    EXPECT_NEAR (Modes2TestAccess::vhsDelayDepth1 (Modes2TestAccess::vhsStage (mode, 0)), 6.0f, 1.0e-5f);
    EXPECT_NEAR (Modes2TestAccess::vhsDelayDepth2 (Modes2TestAccess::vhsStage (mode, 0)), 3.1f, 1.0e-5f);
    EXPECT_NEAR (Modes2TestAccess::vhsDelayDepth1 (Modes2TestAccess::vhsStage (mode, 1)), 0.8f, 1.0e-5f);
    EXPECT_NEAR (Modes2TestAccess::vhsDelayDepth2 (Modes2TestAccess::vhsStage (mode, 1)), 0.35f, 1.0e-5f);
}

TEST (VhsStage, WidthNarrowsTheSideSignalByTheBakeShare)
{
    // A pure side signal through a stage with flat filters (bake 0) and no delay:
    // the side level is the width 1 + (width - 1) × share when the width is below 1.
    struct Case
    {
        float width, share, sideGain;
    };

    const Case cases[] = {
        { 0.74f, 1.0f, 0.74f },
        { 0.74f, 0.29739f, 0.92268f },
        { 0.74f, 0.0f, 1.0f },
        { 2.0f, 1.0f, 1.0f },  // a width of 1 or more never changes the image
        { 1.0f, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        VhsStage stage;
        stage.delayEnabled = false;
        stage.width = c.width;
        stage.prepare (44100, 512, 2);
        stage.setBakeAmount (c.share);

        juce::AudioBuffer<float> buffer (2, 512), bake (1, 512);
        bake.clear();

        for (int block = 0; block < 8; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                buffer.setSample (0, i, 0.5f);
                buffer.setSample (1, i, -0.5f);
            }
            stage.process (buffer, bake);
        }

        const float left = buffer.getSample (0, 511), right = buffer.getSample (1, 511);
        EXPECT_NEAR (left, 0.5f * c.sideGain, 1.0e-5f) << c.width << " " << c.share;
        EXPECT_NEAR (right, -0.5f * c.sideGain, 1.0e-5f) << c.width << " " << c.share;
    }
}

TEST (VhsMode, ModulationWobblesTheLevel)
{
    // The envelope of a steady tone, in 40-sample windows (one period of 1102.5 Hz):
    // still at modulation 0; at modulation 1 a 26 Hz wobble that dips by the
    // wobble depth (0.17 to 0.26) plus a common flutter of up to -2 dB and a slow
    // per-channel drift of about ±1.5 dB.
    constexpr int rate = 44100, window = 40;
    const double tone = rate / static_cast<double> (window);

    auto envelope = [&] (float modulation)
    {
        VhsMode mode;
        settle (mode, rate, 0.0f, modulation);
        std::vector<float> rms;
        double sum = 0.0;
        int count = 0, skip = rate;  // a second for the delay depths to glide in

        Modes2Test::run (mode, rate, 441, 3.0,
                         [&] (int start, float* l, float* r, int n)
                         {
                             for (int i = 0; i < n; ++i)
                                 l[i] = r[i] = static_cast<float> (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * tone * (start + i) / rate));
                         },
                         {},
                         [&] (const juce::AudioBuffer<float>& b, int)
                         {
                             for (int i = 0; i < b.getNumSamples(); ++i)
                             {
                                 if (skip > 0) { --skip; continue; }
                                 sum += b.getSample (0, i) * b.getSample (0, i);
                                 if (++count == window)
                                 {
                                     rms.push_back (static_cast<float> (std::sqrt (sum / window)));
                                     sum = 0.0;
                                     count = 0;
                                 }
                             }
                         });
        return rms;
    };

    auto rangeDecibels = [] (const std::vector<float>& e)
    {
        const auto [lo, hi] = std::minmax_element (e.begin(), e.end());
        return 20.0 * std::log10 (*hi / *lo);
    };

    const auto still = envelope (0.0f);
    EXPECT_LT (rangeDecibels (still), 0.05);

    const auto moving = envelope (1.0f);
    const double range = rangeDecibels (moving);
    EXPECT_GT (range, 2.0);
    EXPECT_LT (range, 9.0);

    // The 26 Hz wobble stands out of the envelope's spectrum.
    const double envelopeRate = rate / static_cast<double> (window);
    double mean = 0.0;
    for (float v : moving)
        mean += v;
    mean /= static_cast<double> (moving.size());

    const double wobble = CharacterModeSignals::toneAmplitude (moving, 26.0, envelopeRate) / mean;
    const double elsewhere = CharacterModeSignals::toneAmplitude (moving, 61.0, envelopeRate) / mean;
    EXPECT_GT (wobble, 0.05);
    EXPECT_LT (wobble, 0.2);
    EXPECT_GT (wobble, 4.0 * elsewhere);
}

TEST (VhsMode, NearUnityAtOneKilohertzWhenBakeAndModulationAreZero)
{
    // Flat stages, no drive, the crusher's unreduced path; only the crusher's
    // pre-filter (12 sections, Q 0.79, at 18.6 kHz) lifts 1 kHz by about 0.1 dB.
    VhsMode mode;
    settle (mode, 44100, 0.0f, 0.0f);
    EXPECT_NEAR (Modes2Test::sineGainDecibels (mode, 44100, 1000.0), 0.1, 0.05);
}

TEST (VhsMode, OutputStaysFiniteWithEveryParameterAutomated)
{
    Modes2Test::expectFiniteWithEveryParameterAutomated<VhsMode>();
}

TEST (VhsMode, SeededRunsAreReproducible)
{
    const std::function<void (VhsMode&, juce::int64)> seed = [] (VhsMode& m, juce::int64 s) { m.setRandomSeed (s); };
    EXPECT_EQ (Modes2Test::seededRender<VhsMode> (5, seed), Modes2Test::seededRender<VhsMode> (5, seed));
    EXPECT_NE (Modes2Test::seededRender<VhsMode> (5, seed), Modes2Test::seededRender<VhsMode> (6, seed));
}
