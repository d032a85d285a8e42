#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Dsp/BitCrusher.h"
#include "Dsp/DspHelpers.h"
#include "Engine/VhsMode.h"
#include "ModeMeasurements.h"

using namespace ModeMeasurements;

namespace
{
// A mode whose amounts are set before prepare, so that its bake and
// modulation ramps start at them, and whose generators are seeded, so that
// its random movements are the same in every run.
std::unique_ptr<VhsMode> preparedMode (int sampleRate, float bake, float modulation)
{
    auto mode = std::make_unique<VhsMode>();
    mode->setBake (bake);
    mode->setModulation (modulation);
    mode->setRandomSeed (21);
    mode->prepare (sampleRate, 512, 2);
    return mode;
}

// The stages' settings: gain, peak A, peak B and shelf (Hz, Q, dB per unit of bake).
struct StageSettings
{
    double gain;
    double peakA[3], peakB[3], shelf[3];
};

constexpr StageSettings stageSettings[] = {
    { 2.0, { 656, 0.12, 7.48 }, { 656, 0.12, 0.0 }, { 9884, 0.5, -4.25 } },
    { 2.55, { 656, 0.12, 6.48 }, { 656, 0.12, 0.0 }, { 5450, 0.44, -2.0 } },
    { 2.25, { 656, 0.12, 6.48 }, { 656, 0.12, 0.0 }, { 5450, 0.44, -0.25 } },
    { 2.0, { 656, 0.12, 4.25 }, { 3025, 0.36, 7.48 }, { 2064, 0.39, -2.0 } },
};

// Stage k's filters and gain at a bake value (peak B runs in stage 3 only).
std::complex<double> stage (int k, double bake, double f, double rate)
{
    const auto& s = stageSettings[k];
    auto h = Cookbook::peak (s.peakA[0], s.peakA[1], bake * s.peakA[2], f, rate)
           * Cookbook::highShelf (s.shelf[0], s.shelf[1], bake * s.shelf[2], f, rate) * Cookbook::gain (bake * s.gain);
    if (s.peakB[2] > 0.01)
        h *= Cookbook::peak (s.peakB[0], s.peakB[1], bake * s.peakB[2], f, rate);
    return h;
}

// The high-pass before the last stage: 5 × 17^(bake^0.25) Hz, Q 0.79.
std::complex<double> highPass (double bake, double f, double rate)
{
    return Cookbook::highPass (5.0 * std::pow (17.0, std::pow (bake, 0.25)), 0.79, f, rate);
}

// Everything but the crusher, for a small tone at modulation 0.
std::complex<double> withoutCrusher (double bake, double f, double rate)
{
    return stage (0, bake, f, rate) * stage (1, bake, f, rate) * stage (2, bake, f, rate) * highPass (bake, f, rate)
         * stage (3, bake, f, rate);
}
} // namespace

TEST (VhsMode, StageFiltersGainsAndHighPassFollowTheFullBake)
{
    // Below 44.1 kHz the crusher passes audio unchanged, and with modulation 0
    // the level and delay parts are still: the mode is its stages' filters and
    // gains (all following the full bake, not a stage's share) and the
    // high-pass. A small tone leaves the drive out.
    for (float bake : { 0.5f, 1.0f })
    {
        for (double f : { 30.0, 100.0, 656.0, 2064.0, 3025.0, 5450.0, 9884.0, 14000.0 })
        {
            auto mode = preparedMode (32000, bake, 0.0f);
            EXPECT_NEAR (decibels (toneResponse (*mode, 32000, f, 0.01f)), decibels (withoutCrusher (bake, f, 32000)), 0.01)
                << "bake " << bake << " at " << f << " Hz";
        }
    }
}

TEST (VhsMode, DriveFollowsTheSquareRootOfBake)
{
    // The drive x + 0.35 sqrt(bake) x² turns a tone of amplitude a into a
    // second harmonic of 0.35 sqrt(bake) a² / 2, which then passes the
    // high-pass and the last stage.
    constexpr int rate = 32000;
    constexpr double f = 1000.0;

    for (float bake : { 0.25f, 0.5f, 1.0f })
    {
        auto mode = preparedMode (rate, bake, 0.0f);
        const auto after = [&] (double frequency) { return highPass (bake, frequency, rate) * stage (3, bake, frequency, rate); };

        std::vector<double> out;
        run (*mode, rate, 512, 0.8, tone (f, 0.2, rate),
             {},
             [&] (const juce::AudioBuffer<float>& b, int start)
             {
                 for (int i = 0; i < b.getNumSamples(); ++i)
                     if (start + i >= rate / 2)
                         out.push_back (b.getSample (0, i));
             });

        const double atDrive = std::abs (componentAt (out, f, rate)) / std::abs (after (f));
        const double harmonic = std::abs (componentAt (out, 2.0 * f, rate)) / std::abs (after (2.0 * f));
        EXPECT_NEAR (2.0 * harmonic / (atDrive * atDrive), 0.35 * std::sqrt (bake), 1.0e-3) << "bake " << bake;
    }
}

TEST (VhsMode, ImageNarrowsByStageTwosShareOfTheShapedBake)
{
    // y = bake^0.8 is split into quarters; stage 2's share s = clamp (4y - 2, 0, 1)
    // narrows the image to a width of 1 + (0.74 - 1) s. The other stages'
    // shares leave it alone (widths of 1 and more). A side signal comes out
    // scaled by the width against a mid signal.
    struct Case
    {
        float bake, width;
    };

    const Case cases[] = { { 0.0f, 1.0f }, { 0.4f, 1.0f }, { 0.5f, 0.92268f }, { 0.69f, 0.74712f }, { 0.698f, 0.74f }, { 1.0f, 0.74f } };

    for (const auto& c : cases)
    {
        auto midMode = preparedMode (32000, c.bake, 0.0f);
        auto sideMode = preparedMode (32000, c.bake, 0.0f);
        const auto mid = toneResponse (*midMode, 32000, 1000.0, 0.01f, Reading::mid);
        const auto side = toneResponse (*sideMode, 32000, 1000.0, 0.01f, Reading::side, true);
        EXPECT_NEAR (std::abs (side / mid), c.width, 1.0e-4) << "bake " << c.bake;
    }
}

TEST (VhsMode, ModulationSharesSetTheDelayDepths)
{
    // Stage k's share of modulation is clamp (4 x - k, 0, 1); stages 0 and 1
    // run delay banks with depths of 6 + 3.1 ms and 4 + 1.75 ms at a share of
    // 1. A delay swept between half and all of its depth lies at 3/4 of it on
    // average: a tone comes out that much later than without modulation.
    constexpr int rate = 32000, window = 800;
    constexpr double f = 40.0;

    auto referenceMode = preparedMode (rate, 0.0f, 0.0f);
    const auto reference = tonePhases (*referenceMode, rate, f, 0.6, 1.0, window);

    struct Case
    {
        float modulation;
        double delayMs;
    };

    const Case cases[] = {
        { 0.1f, 0.75 * 0.4 * 9.1 },
        { 0.3f, 0.75 * (9.1 + 0.2 * 5.75) },
        { 1.0f, 0.75 * (9.1 + 5.75) },
    };

    for (const auto& c : cases)
    {
        auto mode = preparedMode (rate, 0.0f, c.modulation);
        // Two periods of the slowest sweep (0.3 Hz).
        const auto delays = delaysBeyond (tonePhases (*mode, rate, f, 0.6, 2.0 / 0.3, window), reference, f);
        EXPECT_NEAR (mean (delays), c.delayMs, 0.02) << "modulation " << c.modulation;
    }
}

TEST (VhsMode, CrusherFollowsBake)
{
    // Between stage 0 and stage 1 runs a crusher with 32 bits, no clipping to
    // unity, its pre-filter on at bake × 0.5 octaves, and from bake: a clock of
    // 22000 × (16093 / 22000)^bake Hz, a reduction mix of 0.3 c with
    // c = bake + 0.75 bake (1 - bake)^3, and jitter 0.03 + 0.3 min (2 bake, 1).
    // At 32 bits a crusher is linear, so what it does to a tone can be read
    // through the linear stages around it; a crusher set so, fed the tone as
    // stage 0 passes it and drawing the same jitter, does the same.
    constexpr int rate = 48000;
    constexpr double f = 5000.0;
    constexpr float amplitude = 0.05f;

    for (float bake : { 0.0f, 0.5f, 1.0f })
    {
        const double b = bake;
        const double clock = 22000.0 * std::pow (16093.0 / 22000.0, b);
        const double mix = 0.3 * (b + 0.75 * b * std::pow (1.0 - b, 3.0));
        const double jitter = 0.03 + 0.3 * std::min (2.0 * b, 1.0);

        auto mode = preparedMode (rate, bake, 0.0f);
        DspHelpers::threadRandom().setSeed (9);
        const auto throughMode = toneResponse (*mode, rate, f, amplitude) / withoutCrusher (b, f, rate);

        BitCrusher crusher;
        crusher.prepare (rate, 512, 2);
        crusher.setBitDepth (32.0f, true);
        crusher.setClipToUnity (false);
        crusher.setPreFilterEnabled (true);
        crusher.setPostFilterEnabled (false);
        crusher.setPreFilterCutoff (0.0f, true);
        crusher.setReductionMix (0.5f, true);
        crusher.setJitterMode (0);

        // The tone as stage 0 hands it on.
        const auto stage0 = stage (0, b, f, rate);
        const double w = juce::MathConstants<double>::twoPi * f / rate;
        std::vector<double> in, out;
        DspHelpers::threadRandom().setSeed (9);

        run (crusher, rate, 512, 0.8,
             [&] (int start, float* l, float* r, int n)
             {
                 for (int i = 0; i < n; ++i)
                     l[i] = r[i] = (float) (amplitude * std::abs (stage0) * std::sin (w * (start + i) + std::arg (stage0)));
             },
             [&] (int)
             {
                 crusher.setReductionMix ((float) mix, false);
                 crusher.setPreFilterCutoff (bake * 0.5f, false);
                 crusher.setSampleRate ((float) clock, false);
                 crusher.setJitter ((float) jitter, false);
             },
             [&] (const juce::AudioBuffer<float>& block, int start)
             {
                 for (int i = 0; i < block.getNumSamples(); ++i)
                 {
                     if (start + i < (int) (0.3 * rate))
                         continue;
                     in.push_back ((double) (float) (amplitude * std::sin (w * (start + i))));
                     out.push_back (block.getSample (0, i));
                 }
             });

        const auto throughReference = componentAt (out, f, rate) / componentAt (in, f, rate) / stage0;
        EXPECT_NEAR (decibels (throughMode), decibels (throughReference), 0.005) << "bake " << bake;
        EXPECT_NEAR (std::arg (throughMode / throughReference), 0.0, 1.0e-3) << "bake " << bake;
    }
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
    const double frequency = rate / static_cast<double> (window);

    auto envelope = [&] (float modulation)
    {
        auto mode = preparedMode (rate, 0.0f, modulation);
        std::vector<float> rms;
        double sum = 0.0;
        int count = 0, skip = rate;  // a second for the delay depths to glide in

        run (*mode, rate, 441, 3.0, ModeMeasurements::tone (frequency, 0.25, rate),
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
    double average = 0.0;
    for (float v : moving)
        average += v;
    average /= static_cast<double> (moving.size());

    const double wobble = CharacterModeSignals::toneAmplitude (moving, 26.0, envelopeRate) / average;
    const double elsewhere = CharacterModeSignals::toneAmplitude (moving, 61.0, envelopeRate) / average;
    EXPECT_GT (wobble, 0.05);
    EXPECT_LT (wobble, 0.2);
    EXPECT_GT (wobble, 4.0 * elsewhere);
}

TEST (VhsMode, NearUnityAtOneKilohertzWhenBakeAndModulationAreZero)
{
    // Flat stages, no drive, the crusher's unreduced path; only the crusher's
    // pre-filter (12 sections, Q 0.79, at 18.6 kHz) lifts 1 kHz by about 0.1 dB.
    auto mode = preparedMode (44100, 0.0f, 0.0f);
    EXPECT_NEAR (sineGainDecibels (*mode, 44100, 1000.0), 0.1, 0.05);
}

TEST (VhsMode, OutputStaysFiniteWithEveryParameterAutomated)
{
    expectFiniteWithEveryParameterAutomated<VhsMode>();
}

TEST (VhsMode, SeededRunsAreReproducible)
{
    const std::function<void (VhsMode&, juce::int64)> seed = [] (VhsMode& m, juce::int64 s) { m.setRandomSeed (s); };
    EXPECT_EQ (seededRender<VhsMode> (5, seed), seededRender<VhsMode> (5, seed));
    EXPECT_NE (seededRender<VhsMode> (5, seed), seededRender<VhsMode> (6, seed));
}
