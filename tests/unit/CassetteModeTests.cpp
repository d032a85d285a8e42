#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "Engine/CassetteMode.h"
#include "ModeMeasurements.h"

using namespace ModeMeasurements;

namespace
{
// As the engine drives the mode: reset when it becomes current, then the
// amounts; the bake ramp reaches its amount within 25 ms. The generators are
// seeded, so that the random sweeps and drifts are the same in every run.
std::unique_ptr<CassetteMode> settledMode (int sampleRate, float bake, float modulation)
{
    auto mode = std::make_unique<CassetteMode>();
    mode->prepare (sampleRate, 512, 2);
    mode->setRandomSeed (21);
    mode->reset();
    mode->setBake (bake);
    mode->setModulation (modulation);
    run (*mode, sampleRate, 512, 0.1, silence);
    return mode;
}

// The stages' input and output gains in dB per unit of bake.
constexpr double stageDecibels[4][2] = { { 0.0, 0.0 }, { 0.0, 0.5 }, { -1.75, -0.75 }, { -1.25, -0.75 } };

// A stage's filters at a bake value: the high-pass rising from 20 Hz to 100 Hz,
// three low-passes falling from 21500 Hz (held at 0.495 × the rate), the low
// shelf and the four peaks.
std::complex<double> stageFilters (double b, double f, double rate)
{
    const double cap = std::min (21500.0, 0.495 * rate);
    const double base = std::pow (21500.0, 1.0 - b) * std::pow (3527.0, b);
    return Cookbook::highPass (20.0 * std::pow (5.0, b), 0.79 * (1.0 - b) + 0.71 * b, f, rate)
         * Cookbook::lowPass (std::min (cap, base * 9481.0 / 3527.0), 1.05, f, rate)
         * Cookbook::lowPass (std::min (cap, base), 0.75, f, rate)
         * Cookbook::lowPass (std::min (cap, base * 11810.0 / 3527.0), 0.9, f, rate)
         * Cookbook::lowShelf (111.0, 0.16, -2.5 * b, f, rate)
         * Cookbook::peak (454.0, 0.54, 1.6 * b, f, rate) * Cookbook::peak (6642.0, 2.82, -9.6 * b, f, rate)
         * Cookbook::peak (3490.0, 0.46, 4.82 * b, f, rate) * Cookbook::peak (3764.0, 0.51, -1.5 * b, f, rate);
}

// The mode's response to a small tone at modulation 0 (delay still, sweep open
// at 21500 Hz): drive, four stages, tone shelf and the two sweep pairs. For a
// small signal the saturator is the gain 1 + b (4 / pi × (pi / 4 + 0.2447) - 1)
// and the compressor stays below its threshold, so its blend passes the signal.
std::complex<double> smallSignalResponse (double b, double f, double rate)
{
    const double saturator = 1.0 + b * (1.2732395 * (0.7853981633974483 + 0.2447) - 1.0);
    const double sweepCutoff = std::min (21500.0, 0.495 * rate);
    std::complex<double> h = Cookbook::gain (std::min (4.0 * b, 1.0));

    for (const auto& gains : stageDecibels)
        h *= Cookbook::gain (b * gains[0]) * saturator * Cookbook::gain (b * gains[1]) * stageFilters (b, f, rate);

    h *= Cookbook::lowShelf (474.0, 0.1, 2.0 * b, f, rate);

    for (int pair = 0; pair < 2; ++pair)
        h *= Cookbook::lowPass (sweepCutoff, 0.541, f, rate) * Cookbook::lowPass (sweepCutoff, 1.306, f, rate);

    return h;
}

// Magnitude in dB of one sweep pair (a 4th-order low-pass) at a cut-off.
double sweepPairDecibels (double cutoff, double f, double rate)
{
    return decibels (Cookbook::lowPass (cutoff, 0.541, f, rate) * Cookbook::lowPass (cutoff, 1.306, f, rate));
}
} // namespace

TEST (CassetteMode, SmallSignalResponseFollowsBake)
{
    // Drive +4 dB per unit of bake up to +1 dB; per stage the input and output
    // gains, the saturator's small-signal gain and the nine filters; the tone
    // shelf at 474 Hz lifted by 2 × bake dB; the sweep pairs open at 21500 Hz.
    // The low-passes stay below Nyquist at the lower rates.
    struct Case
    {
        int rate;
        float bake;
    };

    const Case cases[] = { { 44100, 0.0f }, { 44100, 0.1f }, { 44100, 0.25f }, { 44100, 0.5f }, { 44100, 1.0f },
                           { 32000, 0.0f }, { 22050, 0.5f } };

    for (const auto& c : cases)
    {
        for (double f : { 25.0, 111.0, 454.0, 1000.0, 3490.0, 6642.0, 9481.0, 12000.0, 15000.0 })
        {
            const auto expected = smallSignalResponse (c.bake, f, c.rate);
            if (f >= 0.48 * c.rate || decibels (expected) < -100.0)
                continue; // where nothing measurable is left

            auto mode = settledMode (c.rate, c.bake, 0.0f);
            EXPECT_NEAR (decibels (toneResponse (*mode, c.rate, f, 1.0e-4f)), decibels (expected), 0.01)
                << c.rate << " Hz, bake " << c.bake << ", at " << f << " Hz";
        }
    }
}

TEST (CassetteMode, ModulationSetsDelayDepthsAndFlutterRate)
{
    // m = modulation^0.85 sets the delay bank: the first stage sweeps 5.25 m ms
    // at 1 Hz, the second 0.828 m ms at 5 + 5 sqrt (m) Hz. Each sweeps between
    // half and all of its depth: the delay lies at 3/4 of the depths on average
    // and swings by a quarter of each depth at its rate.
    constexpr int rate = 44100, window = 1102; // 25 ms: one period of the 40 Hz tone
    constexpr double f = 40.0, seconds = 4.0;

    auto referenceMode = settledMode (rate, 0.0f, 0.0f);
    const auto reference = tonePhases (*referenceMode, rate, f, 0.7, 1.0, window);

    for (float modulation : { 0.5f, 1.0f })
    {
        const double m = std::pow (modulation, 0.85);
        const double depth1 = 5.25 * m, depth2 = 0.828 * m, flutterRate = 5.0 + 5.0 * std::sqrt (m);

        auto mode = settledMode (rate, 0.0f, modulation);
        const auto delays = delaysBeyond (tonePhases (*mode, rate, f, 0.7, seconds, window), reference, f);
        const double windowRate = rate / (double) window;
        SCOPED_TRACE (testing::Message() << "modulation " << modulation);

        EXPECT_NEAR (mean (delays), 0.75 * (depth1 + depth2), 0.05);
        EXPECT_NEAR (std::abs (componentAt (delays, 1.0, windowRate)), 0.25 * depth1, 0.05);

        // The flutter: the strongest swing between 4 and 12 Hz.
        double strongest = 0.0, strongestRate = 0.0;
        for (double r = 4.0; r <= 12.0; r += 0.05)
        {
            const double swing = std::abs (componentAt (delays, r, windowRate));
            if (swing > strongest)
            {
                strongest = swing;
                strongestRate = r;
            }
        }

        EXPECT_NEAR (strongestRate, flutterRate, 0.1);
        EXPECT_NEAR (strongest, 0.25 * depth2, 0.25 * 0.25 * depth2); // the random drift adds to the swing
    }
}

TEST (CassetteMode, SweepJumpsBetweenTopAndDippedCutoffs)
{
    // Modulation 1: each sweep pair jumps at random between 21500 Hz and
    // 11000 Hz, the left channel's two pairs and the right channel's two on
    // their own. Everything else treats both channels alike (the delay bank
    // sweeps both the same way), so in short windows the level of a 15 kHz
    // tone on the left against the right ranges between both of one
    // channel's pairs dipped and both of the other's open, either way round.
    // The delay bank's sweeps shift the tone by up to about 300 Hz either way,
    // which moves the dip of each pair by up to 0.7 dB.
    constexpr int rate = 44100, window = 441;
    constexpr double f = 15000.0;

    auto mode = settledMode (rate, 0.0f, 1.0f);
    std::vector<double> differences;
    double left = 0.0, right = 0.0;
    int count = 0;
    run (*mode, rate, 512, 6.0, tone (f, 0.01, rate),
         {},
         [&] (const juce::AudioBuffer<float>& b, int start)
         {
             for (int i = 0; i < b.getNumSamples(); ++i)
             {
                 if (start + i < rate / 10)
                     continue; // the depth and offset ramps (50 ms)
                 left += std::pow ((double) b.getSample (0, i), 2.0);
                 right += std::pow ((double) b.getSample (1, i), 2.0);
                 if (++count == window)
                 {
                     differences.push_back (10.0 * std::log10 (left / right));
                     left = right = 0.0;
                     count = 0;
                 }
             }
         });

    // The extremes: both of one channel's pairs dipped and both of the
    // other's open. The smoothing of the jumps (4 ms) leaves some windows short
    // of them.
    const double dip = sweepPairDecibels (21500.0, f, rate) - sweepPairDecibels (11000.0, f, rate);
    const auto [lowest, highest] = std::minmax_element (differences.begin(), differences.end());
    EXPECT_GT (*highest, 2.0 * dip - 2.5);
    EXPECT_LT (*highest, 2.0 * dip + 1.5);
    EXPECT_LT (*lowest, -2.0 * dip + 2.5);
    EXPECT_GT (*lowest, -2.0 * dip - 1.5);
}

TEST (CassetteMode, OutputStaysFiniteWithEveryParameterAutomated)
{
    expectFiniteWithEveryParameterAutomated<CassetteMode>();
}

TEST (CassetteMode, SeededRunsAreReproducible)
{
    const std::function<void (CassetteMode&, juce::int64)> seed = [] (CassetteMode& m, juce::int64 s) { m.setRandomSeed (s); };
    EXPECT_EQ (seededRender<CassetteMode> (5, seed), seededRender<CassetteMode> (5, seed));
    EXPECT_NE (seededRender<CassetteMode> (5, seed), seededRender<CassetteMode> (6, seed));
}

TEST (CassetteMode, SweepStaysOpenFromTheFirstSampleAfterPrepare)
{
    // At modulation 0 the sweep never dips, not even in the first 50 ms after
    // prepare: two fresh instances, whose generators draw different random
    // values, give the same output.
    auto render = []
    {
        CassetteMode mode;
        mode.prepare (44100, 64, 2);
        mode.reset();
        juce::Random random (3);
        juce::AudioBuffer<float> block (2, 64);
        std::vector<float> out;

        for (int b = 0; b < 100; ++b)
        {
            CharacterModeSignals::fillNoise (block, random, 0.5f);
            mode.setBake (0.0f);
            mode.setModulation (0.0f);
            mode.process (block);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 64);
        }
        return out;
    };

    EXPECT_EQ (render(), render());
}
