#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "Engine/CassetteMode.h"
#include "Modes2TestSupport.h"

using Modes2Test::silence;
using Modes2Test::toDecibels;

namespace
{
void settle (CassetteMode& mode, int sampleRate, float bake, float modulation)
{
    // As the engine drives it: reset when the mode becomes current, then the
    // amounts, which the bake ramp reaches within 25 ms.
    mode.prepare (sampleRate, 512, 2);
    mode.reset();
    mode.setBake (bake);
    mode.setModulation (modulation);
    Modes2Test::run (mode, sampleRate, 512, 0.1, silence);
}

// Magnitude in dB of an Audio EQ Cookbook low-pass or high-pass at `frequency`,
// evaluated independently in double precision.
double cookbookDecibels (bool highPass, double cutoff, double q, double frequency, double sampleRate)
{
    const double pi = juce::MathConstants<double>::pi;
    const double w0 = 2.0 * pi * cutoff / sampleRate;
    const double alpha = std::sin (w0) / (2.0 * q), c = std::cos (w0);
    const double b0 = highPass ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
    const double b1 = highPass ? -(1.0 + c) : 1.0 - c;
    const std::complex<double> z = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
    const auto h = (b0 + b1 * z + b0 * z * z) / ((1.0 + alpha) - 2.0 * c * z + (1.0 - alpha) * z * z);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (CassetteMode, DriveGainFollowsBake)
{
    struct Case
    {
        float bake, gain;
    };

    for (const auto& c : { Case { 0.0f, 1.0f }, Case { 0.1f, 1.0471285f }, Case { 0.25f, 1.1220185f }, Case { 1.0f, 1.1220185f } })
    {
        CassetteMode mode;
        settle (mode, 44100, c.bake, 0.0f);
        EXPECT_NEAR (Modes2TestAccess::cassetteDriveGain (mode), c.gain, 2.0e-7f) << c.bake;
    }
}

TEST (CassetteMode, ModulationSetsDelayAndSweepDepth)
{
    struct Case
    {
        float modulation, m, depth1, depth2, rate2;
    };

    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, 5.0f },
        { 0.5f, 0.5547847f, 5.25f * 0.5547847f, 0.828f * 0.5547847f, 5.0f + 5.0f * std::sqrt (0.5547847f) },
        { 1.0f, 1.0f, 5.25f, 0.828f, 10.0f },
    };

    for (const auto& c : cases)
    {
        CassetteMode mode;
        settle (mode, 44100, 0.0f, c.modulation);
        SCOPED_TRACE (testing::Message() << "modulation " << c.modulation);
        EXPECT_NEAR (Modes2TestAccess::cassetteModulation (mode), c.m, 1.0e-6f);
        EXPECT_NEAR (Modes2TestAccess::cassetteDelayDepth1 (mode), c.depth1, 1.0e-5f);
        EXPECT_NEAR (Modes2TestAccess::cassetteDelayDepth2 (mode), c.depth2, 1.0e-5f);
        EXPECT_NEAR (Modes2TestAccess::cassetteDelayRate2 (mode), c.rate2, 1.0e-5f);
    }
}

TEST (CassetteMode, StageFiltersFollowBake)
{
    struct Case
    {
        float bake;
        double highPass, highPassQ;
        float lowPass[3];
        double shelf;
        float peaks[4];
        double toneShelf;
    };

    const Case cases[] = {
        { 0.0f, 20.0, 0.79, { 21500.0f, 21500.0f, 21500.0f }, 0.0, { 0.0f, 0.0f, 0.0f, 0.0f }, 0.0 },
        { 0.5f, 44.72136, 0.75, { 21500.0f, 8708.0f, 21500.0f }, -1.25, { 0.8f, -4.8f, 2.41f, -0.75f }, 1.0 },
        { 1.0f, 100.0, 0.71, { 9481.0f, 3527.0f, 11810.0f }, -2.5, { 1.6f, -9.6f, 4.82f, -1.5f }, 2.0 },
    };

    for (const auto& c : cases)
    {
        CassetteMode mode;
        settle (mode, 44100, c.bake, 0.0f);
        EXPECT_NEAR (Modes2TestAccess::cassetteToneShelfGain (mode), c.toneShelf, 1.0e-6) << c.bake;

        for (int k = 0; k < 4; ++k)
        {
            const auto& stage = Modes2TestAccess::cassetteStage (mode, k);
            SCOPED_TRACE (testing::Message() << "bake " << c.bake << " stage " << k);
            EXPECT_NEAR (Modes2TestAccess::cassetteHighPassFrequency (stage), c.highPass, 1.0e-3);
            EXPECT_NEAR (Modes2TestAccess::cassetteHighPassQ (stage), c.highPassQ, 1.0e-6);
            for (int f = 0; f < 3; ++f)
                EXPECT_NEAR (Modes2TestAccess::cassetteLowPass (stage, f), c.lowPass[f], 1.0f) << "low-pass " << f;
            EXPECT_NEAR (Modes2TestAccess::cassetteLowShelfGain (stage), c.shelf, 1.0e-6);
            for (int p = 0; p < 4; ++p)
                EXPECT_NEAR (Modes2TestAccess::cassettePeakGain (stage, p), c.peaks[p], 1.0e-5f) << "peak " << p;
        }
    }
}

TEST (CassetteMode, StageGainsAtFullBake)
{
    const float gains[4][2] = {
        { 1.0f, 1.0f },
        { 1.0f, 1.0592537f },
        { 0.8175230f, 0.9172759f },
        { 0.8659643f, 0.9172759f },
    };

    CassetteMode mode;
    settle (mode, 44100, 1.0f, 0.0f);

    for (int k = 0; k < 4; ++k)
    {
        const auto& stage = Modes2TestAccess::cassetteStage (mode, k);
        EXPECT_NEAR (Modes2TestAccess::cassetteInputGain (stage), gains[k][0], 2.0e-7f) << k;
        EXPECT_NEAR (Modes2TestAccess::cassetteOutputGain (stage), gains[k][1], 2.0e-7f) << k;
    }
}

TEST (CassetteMode, ResponseAtBakeZeroIsTheStagesFilters)
{
    // At bake 0 and modulation 0 the saturators, compressor blends, shelves and
    // peaks are neutral and the delay is still, but the mode is not flat: each
    // stage is still a 20 Hz high-pass (Q 0.79) and three low-passes at 21500 Hz
    // (Q 1.05, 0.75, 0.9), and the sweep adds two 4th-order low-passes at 21500 Hz.
    const double rate = 44100.0;
    auto expected = [&] (double f)
    {
        double db = 0.0;
        for (int k = 0; k < 4; ++k)
            db += cookbookDecibels (true, 20.0, 0.79, f, rate) + cookbookDecibels (false, 21500.0, 1.05, f, rate)
                + cookbookDecibels (false, 21500.0, 0.75, f, rate) + cookbookDecibels (false, 21500.0, 0.9, f, rate);
        for (int k = 0; k < 2; ++k)
            db += cookbookDecibels (false, 21500.0, 0.541, f, rate) + cookbookDecibels (false, 21500.0, 1.306, f, rate);
        return db;
    };

    for (double f : { 20.0, 50.0, 1000.0, 10000.0, 16000.0, 19000.0 })
    {
        CassetteMode mode;
        settle (mode, 44100, 0.0f, 0.0f);
        const double measured = Modes2Test::sineGainDecibels (mode, 44100, f);
        // Near Nyquist the sections' fast sine and cosine approximations shift
        // the resonance slightly.
        EXPECT_NEAR (measured, expected (f), f > 15000.0 ? 0.1 : 0.05) << f << " Hz";
    }

    EXPECT_LT (expected (20.0), -6.0);
    EXPECT_NEAR (expected (1000.0), 0.0, 0.05);
}

TEST (CassetteMode, SweepJumpsBetweenTopAndDippedCutoffs)
{
    // Modulation 0: every sweep section sits at 21500 Hz (S0 to S3 within their
    // 0.1 Hz refresh threshold). Modulation 1: each pair jumps at random between
    // 21500 Hz and 11000 Hz (softened by smoothing).
    {
        CassetteMode mode;
        settle (mode, 44100, 0.0f, 0.0f);
        for (int s = 0; s < 8; ++s)
        {
            EXPECT_NEAR (Modes2TestAccess::cassetteSweep (mode, s).getFrequency(), 21500.0f, 0.11f) << s;
            EXPECT_FLOAT_EQ (Modes2TestAccess::cassetteSweep (mode, s).getQ(), s % 2 == 0 ? 0.541f : 1.306f) << s;
        }
    }

    CassetteMode mode;
    settle (mode, 44100, 0.0f, 1.0f);
    float lowest[8], highest[8];
    std::fill (std::begin (lowest), std::end (lowest), 1.0e9f);
    std::fill (std::begin (highest), std::end (highest), 0.0f);

    Modes2Test::run (mode, 44100, 64, 6.0, silence, {}, [&] (const juce::AudioBuffer<float>&, int start)
    {
        if (start < 44100 / 10)
            return;  // depth and offset ramps (50 ms)
        for (int s = 0; s < 8; ++s)
        {
            const float f = Modes2TestAccess::cassetteSweep (mode, s).getFrequency();
            lowest[s] = std::min (lowest[s], f);
            highest[s] = std::max (highest[s], f);
        }
    });

    for (int s = 0; s < 8; ++s)
    {
        EXPECT_GT (lowest[s], 10999.0f) << s;
        EXPECT_LT (lowest[s], 12000.0f) << s;
        EXPECT_GT (highest[s], 20500.0f) << s;
        EXPECT_LE (highest[s], 21500.0f) << s;
    }
}

TEST (CassetteMode, LowPassesStayBelowNyquist)
{
    // The stages' low-passes and the sweep sections (21500 Hz, prepared at
    // 20000 Hz) are held at 0.495 × the rate below 43.4 kHz; unchanged above.
    struct Case
    {
        int rate;
        float cutoff;
    };

    for (const auto& c : { Case { 22050, 10914.75f }, Case { 32000, 15840.0f }, Case { 44100, 21500.0f }, Case { 48000, 21500.0f } })
    {
        CassetteMode mode;
        settle (mode, c.rate, 0.0f, 0.0f);
        for (int f = 0; f < 3; ++f)
            EXPECT_NEAR (Modes2TestAccess::cassetteLowPass (Modes2TestAccess::cassetteStage (mode, 0), f), c.cutoff, 0.01f) << c.rate;
        for (int s = 0; s < 8; ++s)
            EXPECT_LE (Modes2TestAccess::cassetteSweep (mode, s).getFrequency(), c.cutoff) << c.rate;
    }
}

TEST (CassetteMode, OutputStaysFiniteWithEveryParameterAutomated)
{
    Modes2Test::expectFiniteWithEveryParameterAutomated<CassetteMode>();
}

TEST (CassetteMode, SeededRunsAreReproducible)
{
    const std::function<void (CassetteMode&, juce::int64)> seed = [] (CassetteMode& m, juce::int64 s) { m.setRandomSeed (s); };
    EXPECT_EQ (Modes2Test::seededRender<CassetteMode> (5, seed), Modes2Test::seededRender<CassetteMode> (5, seed));
    EXPECT_NE (Modes2Test::seededRender<CassetteMode> (5, seed), Modes2Test::seededRender<CassetteMode> (6, seed));
}

TEST (CassetteMode, SweepStaysOpenFromTheFirstSampleAfterPrepare)
{
    // At modulation 0 the sweep never dips, not even in the first 50 ms after
    // prepare, so two fresh instances give the same output.
    auto render = [] (std::vector<float>& out)
    {
        CassetteMode mode;
        mode.prepare (44100, 64, 2);
        mode.reset();
        float lowest = 1.0e9f;
        juce::Random random (3);
        juce::AudioBuffer<float> block (2, 64);

        for (int b = 0; b < 100; ++b)
        {
            CharacterModeSignals::fillNoise (block, random, 0.5f);
            mode.setBake (0.0f);
            mode.setModulation (0.0f);
            mode.process (block);
            out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + 64);
            for (int s = 0; s < 8; ++s)
                lowest = std::min (lowest, Modes2TestAccess::cassetteSweep (mode, s).getFrequency());
        }
        return lowest;
    };

    std::vector<float> first, second;
    EXPECT_GT (render (first), 21499.8f);
    EXPECT_GT (render (second), 21499.8f);
    EXPECT_EQ (first, second);
}
