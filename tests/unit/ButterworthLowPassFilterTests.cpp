#include "Dsp/ButterworthLowPassFilter.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>

using DspTestSupport::toDecibels;

namespace
{
    double cascadeMagnitude (const ButterworthLowPassFilter& filter, double frequency, double sampleRate)
    {
        // Rebuild the sections' response from the public tuning rules.
        Harmolant::TwoPoleLowPassFilter<float> section;
        section.prepare ((float) sampleRate);
        double magnitude = 1.0;
        for (float q : ButterworthLowPassFilter::sectionQ)
        {
            section.setParameters (filter.getEffectiveCutoff(), q, 0.0f);
            magnitude *= DspTestSupport::biquadMagnitude (section.getCoefficients(), frequency, sampleRate);
        }
        return magnitude;
    }

    double measuredGain (ButterworthLowPassFilter& filter, double frequency, double sampleRate)
    {
        return DspTestSupport::sineResponse ([&] (float x) { filter.processSample (x, 0); return x; },
                                             frequency, sampleRate, (int) sampleRate, (int) sampleRate / 4);
    }
}

TEST (ButterworthLowPassFilter, CutoffIsLimitedBelowNyquist)
{
    struct Case
    {
        float requested, sampleRate, effective;
    };
    const Case cases[] = {
        { 21500.0f, 44100.0f, 21500.0f },
        { 22000.0f, 44100.0f, 22000.0f },   // at the limit: the limit itself
        { 30000.0f, 44100.0f, 22000.0f },
        { 20000.0f, 32000.0f, 15950.0f },
        { 1000.0f, 32000.0f, 1000.0f },
        { 1.0e9f, 96000.0f, 47950.0f },
    };
    for (const auto& c : cases)
    {
        ButterworthLowPassFilter filter (c.requested);
        filter.prepare (c.sampleRate, 512, 2);
        EXPECT_EQ (filter.getEffectiveCutoff(), c.effective) << c.requested << " at " << c.sampleRate;
        EXPECT_EQ (filter.getCutoff(), c.requested);
        EXPECT_EQ (filter.getNumSections(), 10);
    }
}

TEST (ButterworthLowPassFilter, ResponseAtCutoffIsTheProductOfTheSectionQs)
{
    // Each second-order low-pass has the magnitude Q at its own corner, so the
    // cascade sits at the product of its Qs there: about -9.96 dB.
    double product = 1.0;
    for (float q : ButterworthLowPassFilter::sectionQ)
        product *= q;
    EXPECT_NEAR (toDecibels (product), -9.9575, 1.0e-3);

    ButterworthLowPassFilter filter (1000.0f);
    filter.prepare (48000.0f, 512, 2);
    EXPECT_NEAR (toDecibels (cascadeMagnitude (filter, 1000.0, 48000.0)), toDecibels (product), 0.01);
    EXPECT_NEAR (toDecibels (measuredGain (filter, 1000.0, 48000.0)), toDecibels (product), 0.05);
}

TEST (ButterworthLowPassFilter, PassesTheBandAndCutsSteeplyAbove)
{
    ButterworthLowPassFilter filter (2000.0f);
    filter.prepare (44100.0f, 512, 2);
    EXPECT_NEAR (toDecibels (cascadeMagnitude (filter, 100.0, 44100.0)), 0.0, 0.01);
    EXPECT_LT (toDecibels (cascadeMagnitude (filter, 3000.0, 44100.0)), -60.0);

    filter.reset();
    EXPECT_NEAR (measuredGain (filter, 200.0, 44100.0), 1.0, 2.0e-3);
}

TEST (ButterworthLowPassFilter, SetCutoffIgnoresTheStoredValueAndNaN)
{
    ButterworthLowPassFilter filter (20000.0f);
    filter.prepare (44100.0f, 512, 2);

    // Preparing at a lower rate limits the same stored request anew...
    filter.prepare (32000.0f, 512, 2);
    EXPECT_EQ (filter.getEffectiveCutoff(), 15950.0f);

    // ...and setting the stored value again changes nothing.
    filter.setCutoff (20000.0f);
    EXPECT_EQ (filter.getCutoff(), 20000.0f);

    filter.setCutoff (NAN);
    EXPECT_EQ (filter.getCutoff(), 20000.0f);
    float sample = 0.5f;
    filter.processSample (sample, 0);
    EXPECT_TRUE (std::isfinite (sample));

    filter.setCutoff (5000.0f);
    EXPECT_EQ (filter.getEffectiveCutoff(), 5000.0f);
}

TEST (ButterworthLowPassFilter, GlidingCutoffKeepsTheSignalRunning)
{
    ButterworthLowPassFilter glided (1000.0f);
    glided.prepare (48000.0f, 512, 2);

    float last = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        glided.setCutoff (1000.0f + 1.5f * (float) i);
        float x = (float) std::sin (i * 0.01);
        glided.processSample (x, 1);
        last = x;
        ASSERT_TRUE (std::isfinite (x));
    }
    // The state carried over: right after the glide the output is not silent.
    EXPECT_NE (last, 0.0f);
    EXPECT_EQ (glided.getEffectiveCutoff(), 1000.0f + 1.5f * 1999.0f);
}

TEST (ButterworthLowPassFilter, UnpreparedPassesUnchangedAndResetSilencesAtOnce)
{
    ButterworthLowPassFilter filter (20000.0f);
    float sample = 0.25f;
    filter.processSample (sample, 0);
    EXPECT_EQ (sample, 0.25f);
    filter.setCutoff (1000.0f);
    EXPECT_EQ (filter.getCutoff(), 1000.0f);
    EXPECT_EQ (filter.getNumSections(), 0);

    filter.prepare (44100.0f, 512, 2);
    for (int i = 0; i < 100; ++i)
    {
        float x = 1.0f;
        filter.processSample (x, 0);
    }
    filter.reset();
    for (int i = 0; i < 10; ++i)
    {
        float x = 0.0f;
        filter.processSample (x, 0);
        EXPECT_EQ (x, 0.0f);
    }
}

TEST (ButterworthLowPassFilter, MatchesTenSeparatelyTunedSectionsExactly)
{
    // The cascade is ten low-pass sections, each tuned on its own with its Q;
    // retuning while running must give the very same samples.
    ButterworthLowPassFilter cascade (3000.0f);
    cascade.prepare (44100.0f, 512, 2);

    Harmolant::TwoPoleLowPassFilter<float> sections[10];
    auto tune = [&] (float cutoff) {
        for (int s = 0; s < 10; ++s)
            sections[s].setParameters (cutoff, ButterworthLowPassFilter::sectionQ[s], 0.0f);
    };
    for (auto& s : sections)
        s.prepare (44100.0f);
    tune (3000.0f);

    for (int i = 0; i < 4000; ++i)
    {
        if (i >= 1000)
        {
            const float cutoff = 3000.0f + 4.5f * (float) (i - 1000);
            cascade.setCutoff (cutoff);
            tune (std::min (cutoff, 22000.0f));
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = (float) std::sin (i * 0.21 + ch);
            float viaCascade = x;
            cascade.processSample (viaCascade, ch);
            float viaSections = x;
            for (auto& s : sections)
                viaSections = s.processSample (viaSections, ch);
            ASSERT_EQ (viaCascade, viaSections) << i << " " << ch;
        }
    }
}

TEST (ButterworthLowPassFilter, GlidingMatchesRetuningSampleBySample)
{
    // A run of cut-offs with a ramp, repeats, values above the limit, a jump
    // and (in the last case) values that are not numbers, over stretches that
    // are not multiples of four: the output and the filter afterwards are
    // those of setCutoff and processSample sample by sample.
    std::vector<float> ramp;
    for (int i = 0; i < 37; ++i)
        ramp.push_back (1000.0f + 97.5f * (float) i);
    ramp.insert (ramp.end(), { 4600.0f, 4600.0f, 4600.0f, 30000.0f, 30000.0f, 25000.0f, 200.0f, 200.0f, 21999.0f });
    auto withNaN = ramp;
    withNaN[5] = NAN;
    withNaN[30] = NAN;

    for (const auto& cutoffs : { ramp, withNaN })
    {
        for (float rate : { 44100.0f, 48000.0f })
        {
            ButterworthLowPassFilter gliding (20000.0f), stepped (20000.0f);
            gliding.prepare (rate, 512, 2);
            stepped.prepare (rate, 512, 2);

            std::vector<float> left (cutoffs.size()), right (cutoffs.size());
            for (size_t i = 0; i < left.size(); ++i)
            {
                left[i] = (float) std::sin (0.3 * (double) i);
                right[i] = i % 5 == 0 ? 0.8f : -0.1f;
            }
            auto expectedLeft = left, expectedRight = right;
            for (size_t i = 0; i < left.size(); ++i)
            {
                stepped.setCutoff (cutoffs[i]);
                stepped.processSample (expectedLeft[i], 0);
                stepped.processSample (expectedRight[i], 1);
            }

            for (size_t start = 0, k = 0; start < left.size(); ++k)
            {
                const size_t lengths[] = { 1, 6, 13 };
                const size_t length = std::min (lengths[k % 3], left.size() - start);
                gliding.processGliding (left.data() + start, right.data() + start, cutoffs.data() + start, (int) length);
                start += length;
            }

            for (size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ (left[i], expectedLeft[i]) << rate << " Hz, sample " << i;
                ASSERT_EQ (right[i], expectedRight[i]) << rate << " Hz, sample " << i;
            }
            EXPECT_EQ (gliding.getCutoff(), stepped.getCutoff());

            // Same coefficients and state afterwards.
            for (int i = 0; i < 50; ++i)
            {
                float a = 0.3f, b = 0.3f;
                gliding.processSample (a, 1);
                stepped.processSample (b, 1);
                ASSERT_EQ (a, b) << i;
            }
        }
    }
}

TEST (ButterworthLowPassFilter, GlidingWithPeakMatchesRetuningSampleBySample)
{
    // The cascade and a peak retuned at every sample: the peak at the
    // cut-off (their angles shared) or elsewhere, cut-offs above the limit
    // (where the peak's angle differs), stretches longer than one pass and
    // shorter than the chain, and cut-offs near 0 Hz. Output, cut-off and the filters afterwards are
    // those of setCutoff, processSample and the peak's setParameters and
    // processSample, sample by sample.
    struct Case
    {
        const char* name;
        float rate;
        int length;
        float (*cutoff) (int);
        float (*peakFrequency) (int);
    };
    const Case cases[] = {
        { "peak at the cut-off", 48000.0f, 700, [] (int i) { return 2000.0f + 23.5f * (float) i; }, [] (int i) { return 2000.0f + 23.5f * (float) i; } },
        { "peak elsewhere", 44100.0f, 300, [] (int i) { return 9000.0f - 11.0f * (float) i; }, [] (int i) { return 3000.0f + 5.0f * (float) i; } },
        { "above the limit", 44100.0f, 64, [] (int i) { return 21000.0f + 40.0f * (float) i; }, [] (int i) { return 21000.0f + 40.0f * (float) i; } },
        { "standing and jumping", 96000.0f, 40, [] (int i) { return i < 20 ? 500.0f : 30000.0f; }, [] (int i) { return i < 30 ? 500.0f : 800.0f; } },
        { "shorter than the chain", 48000.0f, 7, [] (int i) { return 100.0f * (float) (i + 1); }, [] (int i) { return 100.0f * (float) (i + 1); } },
        // Sines too small for alpha by reciprocals and a b0 too small to double: the long way.
        { "cut-offs near 0 Hz", 48000.0f, 40, [] (int i) { return i % 3 == 0 ? 0.0f : 1.0e-25f * (float) (i + 1); }, [] (int i) { return 1000.0f + (float) i; } },
    };

    for (const auto& c : cases)
    {
        ButterworthLowPassFilter gliding (20000.0f), stepped (20000.0f);
        Harmolant::PeakFilter<float> glidingPeak, steppedPeak;
        gliding.prepare (c.rate, 512, 2);
        stepped.prepare (c.rate, 512, 2);
        for (auto* peak : { &glidingPeak, &steppedPeak })
        {
            peak->prepare (c.rate);
            peak->setParameters (1000.0f, 1.25f, 1.25f);
        }

        std::vector<float> left ((size_t) c.length), right ((size_t) c.length), cutoffs, peakFrequencies;
        for (int i = 0; i < c.length; ++i)
        {
            left[(size_t) i] = (float) std::sin (0.3 * i);
            right[(size_t) i] = i % 5 == 0 ? 0.8f : -0.1f;
            cutoffs.push_back (c.cutoff (i));
            peakFrequencies.push_back (c.peakFrequency (i));
        }
        auto expectedLeft = left, expectedRight = right;
        for (size_t i = 0; i < left.size(); ++i)
        {
            stepped.setCutoff (cutoffs[i]);
            steppedPeak.setParameters (peakFrequencies[i], 1.25f, 1.25f);
            stepped.processSample (expectedLeft[i], 0);
            stepped.processSample (expectedRight[i], 1);
            expectedLeft[i] = steppedPeak.processSample (expectedLeft[i], 0);
            expectedRight[i] = steppedPeak.processSample (expectedRight[i], 1);
        }

        ASSERT_TRUE (gliding.processGlidingWithPeak (glidingPeak, left.data(), right.data(), cutoffs.data(), peakFrequencies.data(), c.length)) << c.name;
        glidingPeak.setParameters (peakFrequencies.back(), 1.25f, 1.25f);

        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_EQ (left[i], expectedLeft[i]) << c.name << ", sample " << i;
            ASSERT_EQ (right[i], expectedRight[i]) << c.name << ", sample " << i;
        }
        EXPECT_EQ (gliding.getCutoff(), stepped.getCutoff()) << c.name;

        for (int i = 0; i < 50; ++i)
        {
            float a = 0.3f, b = 0.3f;
            gliding.processSample (a, 1);
            stepped.processSample (b, 1);
            ASSERT_EQ (glidingPeak.processSample (a, 1), steppedPeak.processSample (b, 1)) << c.name << ", after, sample " << i;
        }
    }

    // Cut-offs that are not numbers are left to processGliding.
    ButterworthLowPassFilter filter (20000.0f);
    filter.prepare (48000.0f, 512, 2);
    Harmolant::PeakFilter<float> peak;
    peak.prepare (48000.0f);
    float l[2] = { 1.0f, 1.0f }, r[2] = { 1.0f, 1.0f };
    const float cutoffs[2] = { 1000.0f, NAN }, peaks[2] = { 1000.0f, 1000.0f };
    EXPECT_FALSE (filter.processGlidingWithPeak (peak, l, r, cutoffs, peaks, 2));
    EXPECT_EQ (l[0], 1.0f);
}
