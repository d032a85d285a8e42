#include "Dsp/ButterworthLowPassFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

ButterworthLowPassFilter::ButterworthLowPassFilter (float cutoffHz)
    : cutoff (cutoffHz)
{
}

float ButterworthLowPassFilter::getEffectiveCutoff() const noexcept
{
    const double limit = (double) sampleRate * 0.5 - 50.0;
    return (double) cutoff < limit ? cutoff : (float) limit;
}

void ButterworthLowPassFilter::prepare (float newSampleRate, int, int)
{
    sampleRate = newSampleRate;
    sections.resize ((size_t) (order / 2));

    for (auto& section : sections)
        section.prepare (sampleRate);

    tuneSections();
}

void ButterworthLowPassFilter::setCutoff (float frequency)
{
    if (frequency == cutoff || std::isnan (frequency) || std::isnan (cutoff))
        return;

    cutoff = frequency;
    tuneSections();
}

void ButterworthLowPassFilter::reset() noexcept
{
    for (auto& section : sections)
        section.reset();
}

void ButterworthLowPassFilter::tuneSections()
{
    const float effective = getEffectiveCutoff();

    // Every section shares the cut-off, so the sine and cosine are worked out once.
    float sinW = 0.0f, cosW = 0.0f;
    Harmolant::BiquadMath::sinCos (Section::omegaFor (effective, sampleRate), Harmolant::BiquadMath::SinCos::fastApproximation, sinW, cosW);
    Section::setParametersWithSinCos (sections.data(), sectionQ, sections.size(), effective, sinW, cosW);
}

ButterworthLowPassFilter::Stereo::Stereo (const ButterworthLowPassFilter& filter) noexcept
    : numSections (filter.sections.size())
{
    jassert (numSections == 0 || numSections == maxSections);

    for (size_t i = 0; i < numSections; ++i)
        kernels[i] = Kernel (filter.sections[i]);
}

void ButterworthLowPassFilter::Stereo::storeState (ButterworthLowPassFilter& filter) const noexcept
{
    for (size_t i = 0; i < numSections; ++i)
        kernels[i].storeState (filter.sections[i]);
}

void ButterworthLowPassFilter::designFour (const float (&effectiveCutoffs)[4],
                                          Harmolant::BiquadFilter<float>::FourCoefficients* designs) const noexcept
{
    using Harmolant::FourLanes;
    static_assert (std::size (sectionQ) == 10);

    FourLanes sinW, cosW;
    Harmolant::BiquadMath::fastSinCos (Section::omegaFor (FourLanes::load (effectiveCutoffs), sampleRate), sinW, cosW);

    for (size_t s = 0; s < std::size (sectionQ); ++s)
    {
        const auto raw = Harmolant::BiquadMath::lowPass (Harmolant::BiquadMath::alpha (sinW, FourLanes (sectionQ[s])), cosW);
        const FourLanes b0 = raw.b0 / raw.a0;

        // b1 = (1 - c) / a0 is twice b0 = (1 - c) / 2 / a0 exactly when
        // b0 is a normal number: halving is exact, and a quotient and
        // its double round alike. Otherwise (a tiny or not-a-number
        // quotient) the division is made.
        const __m128 magnitude = _mm_and_ps (b0.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        const __m128 normal = _mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::min())),
                                          _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max() / 4.0f)));
        const FourLanes b1 = _mm_movemask_ps (normal) == 0xf ? b0 + b0 : raw.b1 / raw.a0;
        designs[s] = { b0, b1, b0, raw.a1 / raw.a0, raw.a2 / raw.a0 };
    }
}

void ButterworthLowPassFilter::processGliding (float* left, float* right, const float* cutoffs, int n) noexcept
{
    using Pair = Harmolant::StereoPair<float>;
    constexpr size_t numSections = std::size (sectionQ);

    // Values that are not numbers leave the cut-off where it is; they are
    // rare enough to go the long way.
    const bool anyNaN = std::isnan (cutoff) || std::any_of (cutoffs, cutoffs + n, [] (float f) { return std::isnan (f); });

    if (sections.size() == numSections && ! anyNaN)
    {
        // The sections' coefficients always belong to the stored cut-off
        // (every change retunes them), so each sample's coefficients are
        // those of the cut-off stored after its setCutoff: worked out here
        // four samples at a time, one sample per lane, by the steps of
        // tuneSections and TwoPoleLowPassFilter::setParametersWithSinCos.
        using Harmolant::FourLanes;
        using Kernel = Harmolant::BiquadFilter<float>::Stereo;
        using Coefficients = Harmolant::BiquadFilter<float>::FourCoefficients;
        std::array<Kernel, numSections> kernels;
        for (size_t k = 0; k < numSections; ++k)
            kernels[k] = Kernel (sections[k]);

        float stored = cutoff;

        for (int start = 0; start < n; start += 4)
        {
            const int count = std::min (4, n - start);
            alignas (16) float effective[4];

            for (int j = 0; j < 4; ++j)
            {
                if (j < count && cutoffs[start + j] != stored)
                    stored = cutoffs[start + j];

                const double limit = (double) sampleRate * 0.5 - 50.0;
                effective[j] = (double) stored < limit ? stored : (float) limit;
            }

            Coefficients k[numSections];
            designFour (effective, k);

            const auto filterSample = [&] (auto lane)
            {
                constexpr int j = decltype (lane)::value;
                if (j >= count)
                    return;

                const auto pick = [] (FourLanes v) { return Pair { _mm_shuffle_ps (v.v, v.v, _MM_SHUFFLE (j, j, j, j)) }; };
                auto x = Pair::at (left, right, start + j);
                for (size_t s = 0; s < numSections; ++s)
                    x = kernels[s].processWith (x, pick (k[s].b0), pick (k[s].b1), pick (k[s].b2), pick (k[s].a1), pick (k[s].a2));
                x.storeAt (left, right, start + j);
            };

            filterSample (std::integral_constant<int, 0>());
            filterSample (std::integral_constant<int, 1>());
            filterSample (std::integral_constant<int, 2>());
            filterSample (std::integral_constant<int, 3>());
        }

        for (size_t k = 0; k < numSections; ++k)
            kernels[k].storeState (sections[k]);

        // As setCutoff left them: the stored cut-off and its coefficients.
        if (stored != cutoff)
        {
            cutoff = stored;
            tuneSections();
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        setCutoff (cutoffs[i]);
        processStereo (Pair::at (left, right, i)).storeAt (left, right, i);
    }
}

bool ButterworthLowPassFilter::processGlidingWithPeak (Harmolant::PeakFilter<float>& peak, float* left, float* right,
                                                       const float* cutoffs, const float* peakFrequencies, int n) noexcept
{
    using Harmolant::FourLanes;
    using Harmolant::FixedDivisors;
    constexpr size_t numSections = std::size (sectionQ);
    using Chain = Harmolant::BiquadFilter<float>::Skewed<numSections + 1>;
    using FourCoefficients = Harmolant::BiquadFilter<float>::FourCoefficients;
    static_assert (Chain::numVectors == 3 && numSections == 10, "the designs below place the peak in lane 2 of vector 2");

    if (sections.size() != numSections || std::isnan (cutoff) || std::any_of (cutoffs, cutoffs + n, [] (float f) { return std::isnan (f); }))
        return false;

    Harmolant::BiquadFilter<float>* const chain[numSections + 1] = {
        &sections[0], &sections[1], &sections[2], &sections[3], &sections[4], &sections[5],
        &sections[6], &sections[7], &sections[8], &sections[9], &peak
    };
    Chain run (chain);

    // Per lane (section): 2 Q, which alpha is sin w divided by, and the
    // peak's amplitude, which its alpha is divided by (elsewhere a division
    // by 1, which is exact). Lane 3 of vector 2 comes after the peak and is
    // never read; it works out the peak's b2 and filters without feedback.
    const float A = Harmolant::BiquadMath::amplitude (peak.getGainDecibels());
    const __m128 twoQ[3] = { _mm_mul_ps (_mm_set1_ps (2.0f), _mm_loadu_ps (sectionQ)),
                             _mm_mul_ps (_mm_set1_ps (2.0f), _mm_loadu_ps (sectionQ + 4)),
                             _mm_mul_ps (_mm_set1_ps (2.0f), _mm_setr_ps (sectionQ[8], sectionQ[9], peak.getQ(), 1.0f)) };
    const __m128 amplitudes = _mm_setr_ps (1.0f, 1.0f, A, 1.0f);
    const FixedDivisors byTwoQ[3] = { FixedDivisors (FourLanes (twoQ[0])), FixedDivisors (FourLanes (twoQ[1])), FixedDivisors (FourLanes (twoQ[2])) };
    const FixedDivisors byAmplitude { FourLanes (amplitudes) };
    const bool fixedDivisors = FixedDivisors::isFixedDivisor (FourLanes (twoQ[0])) && FixedDivisors::isFixedDivisor (FourLanes (twoQ[1]))
                               && FixedDivisors::isFixedDivisor (FourLanes (twoQ[2])) && FixedDivisors::isFixedDivisor (FourLanes (amplitudes));

    const auto lanes = [] (int a, int b, int c, int d) { return _mm_castsi128_ps (_mm_setr_epi32 (a, b, c, d)); };
    const __m128 peakLane = lanes (0, 0, -1, 0), afterPeakLane = lanes (0, 0, 0, -1), feedbackLanes = lanes (-1, -1, -1, 0);
    const __m128 one = _mm_set1_ps (1.0f), half = _mm_set1_ps (0.5f), minusTwo = _mm_set1_ps (-2.0f);
    const auto select = [] (__m128 mask, __m128 ifSet, __m128 otherwise) { return _mm_or_ps (_mm_and_ps (mask, ifSet), _mm_andnot_ps (mask, otherwise)); };
    const auto laneOf = [] (__m128 v, auto index) { constexpr int i = decltype (index)::value; return _mm_shuffle_ps (v, v, _MM_SHUFFLE (i, i, i, i)); };
    const auto fastSinCosFour = [] (__m128 w, __m128& sinW, __m128& cosW)
    {
        FourLanes s, c;
        Harmolant::BiquadMath::fastSinCos (FourLanes (w), s, c);
        sinW = s.v;
        cosW = c.v;
    };

    // The sines and cosines of a stretch's samples, latest first, so that the
    // four samples a vector's sections work on at one step lie side by side.
    // Padding around them (a resting angle) serves the lanes outside the stretch.
    constexpr int maxStretch = 256, padding = 12;
    constexpr int arrayLength = padding + maxStretch + padding;
    alignas (16) float sinL[arrayLength], cosL[arrayLength], sinP[arrayLength], cosP[arrayLength];

    const double limit = (double) sampleRate * 0.5 - 50.0;
    const float peakRate = peak.getSampleRate();
    float stored = cutoff;

    for (int start = 0; start < n; start += maxStretch)
    {
        const int count = std::min (maxStretch, n - start);

        // The cut-off stored after each sample's setCutoff, limited.
        alignas (16) float effective[maxStretch + 3], peakAt[maxStretch + 3];
        for (int j = 0; j < count; ++j)
        {
            if (cutoffs[start + j] != stored)
                stored = cutoffs[start + j];
            effective[j] = (double) stored < limit ? stored : (float) limit;
            peakAt[j] = peakFrequencies[start + j];
        }
        for (int j = count; j < count + 3; ++j)
        {
            effective[j] = effective[count - 1];
            peakAt[j] = peakAt[count - 1];
        }

        // The short way (below) needs the peak at the cut-off's angle, and
        // sines and cosines with which its divisions by fixed divisors are
        // exact and a low-pass's b1 is twice its b0.
        bool shortWay = fixedDivisors;
        const auto reversed = [] (__m128 v) { return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3)); };
        for (int j = 0; j < count; j += 4)
        {
            const __m128 w = Section::omegaFor (FourLanes::load (effective + j), sampleRate).v;
            const __m128 wPeak = Section::omegaFor (FourLanes::load (peakAt + j), peakRate).v;
            __m128 s, c, sPeak, cPeak;
            fastSinCosFour (w, s, c);

            // The same angle (the usual case) has the same sine and cosine.
            if (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (w), _mm_castps_si128 (wPeak)))) == 0xf)
            {
                sPeak = s;
                cPeak = c;
            }
            else
            {
                fastSinCosFour (wPeak, sPeak, cPeak);
                shortWay = false;
            }

            // Sines 0 or within [2^-60, 1.5] keep alpha and alpha / A (by
            // divisors within [2^-20, 2^20]) normal and a0 within [1, 2.5];
            // 1 - c then 0 or within [2^-100, 4] keeps b0 normal or 0.
            const __m128 oneMinusC = _mm_sub_ps (one, c);
            const __m128 sineInRange = _mm_or_ps (_mm_cmpeq_ps (s, _mm_setzero_ps()),
                                                  _mm_and_ps (_mm_cmpge_ps (s, _mm_set1_ps (0x1p-60f)), _mm_cmple_ps (s, _mm_set1_ps (1.5f))));
            const __m128 cosineInRange = _mm_or_ps (_mm_cmpeq_ps (oneMinusC, _mm_setzero_ps()),
                                                    _mm_and_ps (_mm_cmpge_ps (oneMinusC, _mm_set1_ps (0x1p-100f)), _mm_cmple_ps (oneMinusC, _mm_set1_ps (4.0f))));
            shortWay = shortWay && _mm_movemask_ps (_mm_and_ps (sineInRange, cosineInRange)) == 0xf;

            // Samples j to j + 3 go to indices padding + count - 1 - j down to
            // padding + count - 4 - j (those beyond the stretch into the padding, refilled below).
            const int at = padding + count - 4 - j;
            _mm_storeu_ps (sinL + at, reversed (s));
            _mm_storeu_ps (cosL + at, reversed (c));
            _mm_storeu_ps (sinP + at, reversed (sPeak));
            _mm_storeu_ps (cosP + at, reversed (cPeak));
        }

        for (float* sine : { sinL, sinP })
        {
            std::fill (sine, sine + padding, 0.0f);
            std::fill (sine + padding + count, sine + arrayLength, 0.0f);
        }
        for (float* cosine : { cosL, cosP })
        {
            std::fill (cosine, cosine + padding, 1.0f);
            std::fill (cosine + padding + count, cosine + arrayLength, 1.0f);
        }

        // The steps of TwoPoleLowPassFilter::setParametersWithSinCos in the
        // low-pass lanes and of PeakFilter::setParameters in the peak's lane.
        const auto design = [&] (int t, auto vector) -> FourCoefficients
        {
            constexpr size_t m = decltype (vector)::value;
            const int base = padding + count - 1 - t + 4 * (int) m; // lane i: sample t - 4m - i
            __m128 s = _mm_loadu_ps (sinL + base), c = _mm_loadu_ps (cosL + base);
            if constexpr (m == 2)
            {
                s = select (peakLane, _mm_loadu_ps (sinP + base), s);
                c = select (peakLane, _mm_loadu_ps (cosP + base), c);
            }

            const __m128 alpha = _mm_div_ps (s, twoQ[m]);
            const __m128 oneMinusC = _mm_sub_ps (one, c);
            __m128 alphaOverA = alpha, b0Numerator = _mm_mul_ps (oneMinusC, half), alphaTimesA = alpha, a0;
            if constexpr (m == 2)
            {
                alphaOverA = _mm_div_ps (alpha, amplitudes);
                alphaTimesA = laneOf (_mm_mul_ps (alpha, amplitudes), std::integral_constant<int, 2>());
                b0Numerator = select (peakLane, _mm_add_ps (one, alphaTimesA), select (afterPeakLane, _mm_sub_ps (one, alphaTimesA), b0Numerator));
                a0 = _mm_add_ps (one, alphaOverA);
                a0 = _mm_shuffle_ps (a0, a0, _MM_SHUFFLE (2, 2, 1, 0));
            }
            else
            {
                a0 = _mm_add_ps (one, alpha);
            }

            const __m128 b0 = _mm_div_ps (b0Numerator, a0);
            __m128 a1 = _mm_div_ps (_mm_mul_ps (minusTwo, c), a0);
            __m128 a2 = _mm_div_ps (_mm_sub_ps (one, alphaOverA), a0);

            // A low-pass's b1 is twice its b0 where that is a normal number
            // (see processGliding); otherwise the division is made.
            __m128 b1 = _mm_add_ps (b0, b0);
            const __m128 magnitude = _mm_and_ps (b0, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
            const __m128 normal = _mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::min())),
                                              _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max() / 4.0f)));
            constexpr int lowPassLanes = m == 2 ? 0x3 : 0xf;
            if ((_mm_movemask_ps (normal) & lowPassLanes) != lowPassLanes)
                b1 = _mm_div_ps (oneMinusC, a0);

            __m128 b2 = b0;
            if constexpr (m == 2)
            {
                b1 = select (peakLane, a1, b1);
                b2 = select (peakLane, laneOf (b0, std::integral_constant<int, 3>()), b0);
                a1 = _mm_and_ps (a1, feedbackLanes);
                a2 = _mm_and_ps (a2, feedbackLanes);
            }

            return { FourLanes (b0), FourLanes (b1), FourLanes (b2), FourLanes (a1), FourLanes (a2) };
        };

        // The same steps where the peak shares the cut-off's angle, alpha and
        // alpha / A are exact as products with the divisors' reciprocals, and
        // b1 = 2 b0 holds in every low-pass lane.
        const auto shortDesign = [&] (int t, auto vector) -> FourCoefficients
        {
            constexpr size_t m = decltype (vector)::value;
            const int base = padding + count - 1 - t + 4 * (int) m;
            const __m128 s = _mm_loadu_ps (sinL + base), c = _mm_loadu_ps (cosL + base);
            const __m128 alpha = byTwoQ[m].divide (FourLanes (s)).v;
            const __m128 b0Numerator = _mm_mul_ps (_mm_sub_ps (one, c), half);
            const __m128 a1Numerator = _mm_mul_ps (minusTwo, c);

            if constexpr (m < 2)
            {
                const __m128 a0 = _mm_add_ps (one, alpha);
                const __m128 b0 = _mm_div_ps (b0Numerator, a0);
                return { FourLanes (b0), FourLanes (_mm_add_ps (b0, b0)), FourLanes (b0), FourLanes (_mm_div_ps (a1Numerator, a0)),
                         FourLanes (_mm_div_ps (_mm_sub_ps (one, alpha), a0)) };
            }
            else
            {
                // Lanes: sections 8 and 9, the peak, and the lane after it, whose b0 is the peak's b2.
                const __m128 alphaOverA = byAmplitude.divide (FourLanes (alpha)).v;
                const __m128 alphaTimesA = laneOf (_mm_mul_ps (alpha, amplitudes), std::integral_constant<int, 2>());
                const __m128 peakNumerators = _mm_unpacklo_ps (_mm_add_ps (one, alphaTimesA), _mm_sub_ps (one, alphaTimesA));
                __m128 a0 = _mm_add_ps (one, alphaOverA);
                a0 = _mm_shuffle_ps (a0, a0, _MM_SHUFFLE (2, 2, 1, 0));

                const __m128 b0 = _mm_div_ps (_mm_shuffle_ps (b0Numerator, peakNumerators, _MM_SHUFFLE (1, 0, 1, 0)), a0);
                const __m128 a1 = _mm_div_ps (a1Numerator, a0);
                const __m128 a2 = _mm_div_ps (_mm_sub_ps (one, alphaOverA), a0);
                return { FourLanes (b0),
                         FourLanes (_mm_shuffle_ps (_mm_add_ps (b0, b0), a1, _MM_SHUFFLE (3, 2, 1, 0))),
                         FourLanes (_mm_shuffle_ps (b0, b0, _MM_SHUFFLE (3, 3, 1, 0))),
                         FourLanes (_mm_and_ps (a1, feedbackLanes)),
                         FourLanes (_mm_and_ps (a2, feedbackLanes)) };
            }
        };

        if (shortWay)
            run.process (left + start, right + start, count, shortDesign);
        else
            run.process (left + start, right + start, count, design);
    }

    run.storeState (chain);

    // As setCutoff left them: the stored cut-off and its coefficients.
    if (stored != cutoff)
    {
        cutoff = stored;
        tuneSections();
    }
    return true;
}
