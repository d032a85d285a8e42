// The generated noise recordings: each one carries the features of its medium
// and loops without a seam.

#include <gtest/gtest.h>

#include "BinaryData.h"
#include "Engine/NoiseBank.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
enum Recording { cassette, sampler, reel, vhs, vinyl };

// The suite's bank, alive while the suite runs.
std::unique_ptr<NoiseBank> suiteBank;

const NoiseBank::Sample& recording (int index)
{
    return suiteBank->getSample (index);
}

const float* channel (int index, int c) { return recording (index).buffer.getReadPointer (c); }
int frames (int index) { return recording (index).buffer.getNumSamples(); }

// Power of one frequency over the whole loop (Goertzel), normalised per sample.
double tonePower (int index, double frequency)
{
    const float* x = channel (index, 0);
    const int n = frames (index);
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / 44100.0, k = 2.0 * std::cos (w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i)
    {
        const double s0 = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / ((double) n * n);
}

// Mean tone power over a few frequencies around f that are not harmonics of it.
double neighbourPower (int index, double f)
{
    double sum = 0;
    const double offsets[] = { -13.7, -7.3, 6.1, 11.9 };
    for (double o : offsets)
        sum += tonePower (index, f + o);
    return sum / 4;
}

// The one-pole high-pass the noise stage applies, run around the loop.
std::vector<float> highPassed (int index, int c, float cutoff)
{
    const float* x = channel (index, c);
    const int n = frames (index);
    const float t = 1.0f / 44100.0f, a = t / (t + 0.15915494f / cutoff);
    std::vector<float> y ((size_t) n);
    float s = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i)
        {
            s += a * (x[i] - s);
            y[(size_t) i] = x[i] - s;
        }
    return y;
}

double crestFactor (const std::vector<float>& x)
{
    double sum = 0, peak = 0;
    for (float v : x)
    {
        sum += (double) v * v;
        peak = std::max (peak, (double) std::abs (v));
    }
    return peak / std::sqrt (sum / (double) x.size());
}

// Largest and smallest RMS (dB) over windows of the given length.
std::pair<double, double> windowedLevelRange (int index, int window)
{
    const float* x = channel (index, 0);
    double lo = 1e9, hi = -1e9;
    for (int start = 0; start + window <= frames (index); start += window)
    {
        double sum = 0;
        for (int i = start; i < start + window; ++i)
            sum += (double) x[i] * x[i];
        const double db = 10.0 * std::log10 (sum / window + 1e-30);
        lo = std::min (lo, db);
        hi = std::max (hi, db);
    }
    return { lo, hi };
}
} // namespace

class NoiseRecordings : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { suiteBank = std::make_unique<NoiseBank>(); }
    static void TearDownTestSuite() { suiteBank.reset(); }
};

TEST_F (NoiseRecordings, LoopsHaveNoSeam)
{
    // A seam is a jump in the slow part of the signal where the loop wraps:
    // the mean of the frames just before the wrap differs from the mean of the
    // frames just after it far more than two neighbouring stretches differ
    // anywhere else.
    const int w = 48;
    for (int index = 0; index < NoiseBank::numSamples; ++index)
        for (int c = 0; c < 2; ++c)
        {
            const float* x = channel (index, c);
            const int n = frames (index);
            std::vector<double> prefix ((size_t) n + w + 1, 0.0);
            for (int i = 0; i < n + w; ++i)
                prefix[(size_t) i + 1] = prefix[(size_t) i] + x[i % n];
            auto jumpAt = [&] (int i) { // i >= w: stretches [i - w, i) and [i, i + w)
                return std::abs ((prefix[(size_t) i] - prefix[(size_t) (i - w)]) - (prefix[(size_t) (i + w)] - prefix[(size_t) i])) / w;
            };
            std::vector<double> jumps;
            for (int i = w; i < n; ++i)
                jumps.push_back (jumpAt (i));
            const double atWrap = jumpAt (n);
            std::nth_element (jumps.begin(), jumps.begin() + (long) (jumps.size() * 999 / 1000), jumps.end());
            EXPECT_LE (atWrap, jumps[jumps.size() * 999 / 1000]) << "recording " << index << " channel " << c;
        }
}

TEST_F (NoiseRecordings, EachCarriesTheSoundOfItsMedium)
{
    // Reel to reel and VHS: mains hum (50 and 60 Hz) standing out of the hiss.
    EXPECT_GT (tonePower (reel, 50.0), 30.0 * neighbourPower (reel, 50.0));
    EXPECT_GT (tonePower (vhs, 60.0), 30.0 * neighbourPower (vhs, 60.0));
    // VHS: the head-switching buzz, harmonics of the 59.94 Hz field rate well up the spectrum.
    const double field = std::round (59.94 * frames (vhs) / 44100.0) * 44100.0 / frames (vhs);
    for (int harmonic : { 15, 25, 30 })
        EXPECT_GT (tonePower (vhs, harmonic * field), 10.0 * neighbourPower (vhs, harmonic * field)) << harmonic;
    // Digital sampler: a faint high whine.
    EXPECT_GT (tonePower (sampler, 13250.0), 30.0 * neighbourPower (sampler, 13250.0));

    // Vinyl: clicks and pops far above the surface noise; the hiss-only media
    // are close to Gaussian (a crest factor near 5 over a few million samples).
    EXPECT_GT (crestFactor (highPassed (vinyl, 0, 410.0f)), 15.0);
    for (int index : { reel, cassette, vhs })
        EXPECT_LT (crestFactor (highPassed (index, 0, 410.0f)), 8.0) << index;

    // Vinyl: the scratch ticks once per revolution (33 1/3 rpm, about 1.8 s):
    // the loudest click of each revolution sits at the same place in it.
    {
        const auto hp = highPassed (vinyl, 0, 1000.0f);
        const int n = frames (vinyl);
        const int revolutions = (int) std::round (n / (44100.0 * 1.8));
        ASSERT_EQ (revolutions, 6);
        double energyAtTick = 0, energy = 0;
        // Fold the loop over the revolution and find the phase with the most energy.
        const double period = (double) n / revolutions;
        std::vector<double> folded ((size_t) period + 1, 0.0);
        for (int i = 0; i < n; ++i)
        {
            const double e = (double) hp[(size_t) i] * hp[(size_t) i];
            folded[(size_t) std::fmod (i, period)] += e;
            energy += e;
        }
        energyAtTick = *std::max_element (folded.begin(), folded.end());
        // A click that recurs every revolution stacks up; random clicks spread out.
        EXPECT_GT (energyAtTick, 0.002 * energy);
    }

    // Cassette: its level drifts slowly; reel to reel is steady.
    const auto cassetteRange = windowedLevelRange (cassette, 22050);
    const auto reelRange = windowedLevelRange (reel, 22050);
    EXPECT_GT (cassetteRange.second - cassetteRange.first, 2.0);
    EXPECT_LT (reelRange.second - reelRange.first, 1.5);
}

TEST_F (NoiseRecordings, CassetteHissRisesTowardsTheTreble)
{
    const double low = tonePower (cassette, 500.0) + tonePower (cassette, 537.0) + tonePower (cassette, 611.0);
    const double high = tonePower (cassette, 7000.0) + tonePower (cassette, 7123.0) + tonePower (cassette, 7311.0);
    EXPECT_GT (high, 4.0 * low);
}
