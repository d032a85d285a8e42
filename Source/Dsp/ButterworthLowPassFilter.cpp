#include "Dsp/ButterworthLowPassFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <emmintrin.h>

ButterworthLowPassFilter::ButterworthLowPassFilter (float cutoffHz)
    : cutoff (cutoffHz)
{
}

float ButterworthLowPassFilter::effectiveCutoffOf (float requested) const noexcept
{
    const double limit = (double) sampleRate * 0.5 - 50.0;
    return (double) requested < limit ? requested : (float) limit;
}

float ButterworthLowPassFilter::getEffectiveCutoff() const noexcept
{
    return effectiveCutoffOf (cutoff);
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
        designs[s] = Harmolant::BiquadMath::normalisedLowPass (
            Harmolant::BiquadMath::lowPass (Harmolant::BiquadMath::alpha (sinW, FourLanes (sectionQ[s])), cosW));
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

                effective[j] = effectiveCutoffOf (stored);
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
    namespace Math = Harmolant::BiquadMath;
    constexpr size_t numSections = std::size (sectionQ);
    using Chain = Harmolant::BiquadFilter<float>::Skewed<numSections + 1>;
    using FourCoefficients = Harmolant::BiquadFilter<float>::FourCoefficients;
    constexpr int peakSection = (int) numSections;
    static_assert (Chain::numVectors == 3 && numSections == 10, "the designs below place the peak in lane 2 of vector 2");

    if (sections.size() != numSections || std::isnan (cutoff) || std::any_of (cutoffs, cutoffs + n, [] (float f) { return std::isnan (f); }))
        return false;

    Harmolant::BiquadFilter<float>* const chain[numSections + 1] = {
        &sections[0], &sections[1], &sections[2], &sections[3], &sections[4], &sections[5],
        &sections[6], &sections[7], &sections[8], &sections[9], &peak
    };
    Chain run (chain);

    // The Qs of each vector's low-pass sections; lanes 2 and 3 of vector 2
    // (the peak and the lane past the chain) take their coefficients elsewhere.
    const FourLanes qs[3] = { FourLanes::load (sectionQ), FourLanes::load (sectionQ + 4),
                              FourLanes (_mm_setr_ps (sectionQ[8], sectionQ[9], 1.0f, 1.0f)) };
    const FixedDivisors byTwoQ[3] = { FixedDivisors (2.0f * qs[0]), FixedDivisors (2.0f * qs[1]), FixedDivisors (2.0f * qs[2]) };
    const bool fixedDivisors = FixedDivisors::isFixedDivisor (2.0f * qs[0]) && FixedDivisors::isFixedDivisor (2.0f * qs[1])
                               && FixedDivisors::isFixedDivisor (2.0f * qs[2]);

    const auto lanes = [] (int a, int b, int c, int d) { return _mm_castsi128_ps (_mm_setr_epi32 (a, b, c, d)); };
    const __m128 lowPassLanes = lanes (-1, -1, 0, 0), peakLane = lanes (0, 0, -1, 0);

    // The peak as setParameters designs it, four samples at a time.
    const FourLanes amplitude (Math::amplitude (peak.getGainDecibels()));
    const FourLanes peakQ (peak.getQ());

    // The sines and cosines of a stretch's samples, latest first, so that the
    // four samples a vector's sections work on at one step lie side by side.
    // Padding around them (a resting angle) serves the lanes outside the stretch.
    constexpr int maxStretch = 256, padding = 12;
    constexpr int arrayLength = padding + maxStretch + padding;
    alignas (16) float sinL[arrayLength], cosL[arrayLength];
    alignas (16) float peakDesigns[5][maxStretch + 4]; // b0, b1, b2, a1, a2 of each sample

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
            effective[j] = effectiveCutoffOf (stored);
            peakAt[j] = peakFrequencies[start + j];
        }
        for (int j = count; j < count + 3; ++j)
        {
            effective[j] = effective[count - 1];
            peakAt[j] = peakAt[count - 1];
        }

        // The short way (below) needs sines and cosines with which alpha is
        // exact as a product with the reciprocal of 2 Q, and a low-pass's b1
        // is twice its b0.
        bool shortWay = fixedDivisors;
        const auto reversed = [] (FourLanes x) { return _mm_shuffle_ps (x.v, x.v, _MM_SHUFFLE (0, 1, 2, 3)); };
        for (int j = 0; j < count; j += 4)
        {
            const FourLanes w = Section::omegaFor (FourLanes::load (effective + j), sampleRate);
            const FourLanes wPeak = Section::omegaFor (FourLanes::load (peakAt + j), peakRate);
            FourLanes s, c, sPeak, cPeak;
            Math::fastSinCos (w, s, c);

            // The same angle (the usual case) has the same sine and cosine.
            if (_mm_movemask_ps (_mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_castps_si128 (w.v), _mm_castps_si128 (wPeak.v)))) == 0xf)
            {
                sPeak = s;
                cPeak = c;
            }
            else
            {
                Math::fastSinCos (wPeak, sPeak, cPeak);
            }

            const auto k = Math::normalised (Math::peak (amplitude, Math::alpha (sPeak, peakQ), cPeak));
            int coefficient = 0;
            for (const FourLanes& value : { k.b0, k.b1, k.b2, k.a1, k.a2 })
                value.store (peakDesigns[coefficient++] + j);

            // Sines 0 or within [2^-60, 1.5] keep alpha (by divisors 2 Q
            // within [1, 2^20]) 0 or normal and a0 within [1, 2.5]; 1 - c
            // then 0 or within [2^-100, 4] keeps b0 0 or normal.
            const __m128 oneMinusC = (1.0f - c).v;
            const __m128 sineInRange = _mm_or_ps (_mm_cmpeq_ps (s.v, _mm_setzero_ps()),
                                                  _mm_and_ps (_mm_cmpge_ps (s.v, _mm_set1_ps (0x1p-60f)), _mm_cmple_ps (s.v, _mm_set1_ps (1.5f))));
            const __m128 cosineInRange = _mm_or_ps (_mm_cmpeq_ps (oneMinusC, _mm_setzero_ps()),
                                                    _mm_and_ps (_mm_cmpge_ps (oneMinusC, _mm_set1_ps (0x1p-100f)), _mm_cmple_ps (oneMinusC, _mm_set1_ps (4.0f))));
            shortWay = shortWay && _mm_movemask_ps (_mm_and_ps (sineInRange, cosineInRange)) == 0xf;

            // Samples j to j + 3 go to indices padding + count - 1 - j down to
            // padding + count - 4 - j (those beyond the stretch into the padding, refilled below).
            const int at = padding + count - 4 - j;
            _mm_storeu_ps (sinL + at, reversed (s));
            _mm_storeu_ps (cosL + at, reversed (c));
        }

        std::fill (sinL, sinL + padding, 0.0f);
        std::fill (sinL + padding + count, sinL + arrayLength, 0.0f);
        std::fill (cosL, cosL + padding, 1.0f);
        std::fill (cosL + padding + count, cosL + arrayLength, 1.0f);

        // The low-passes' designs as TwoPoleLowPassFilter::setParametersWithSinCos
        // makes them, in every lane of vectors 0 and 1 and lanes 0 and 1 of
        // vector 2; lane 2 the peak's, lane 3 none (it is never read).
        // The short way makes alpha a product with the reciprocal of 2 Q and
        // b1 twice b0 without the test; the long way divides where it must.
        const auto designWith = [&] (auto shortWayTaken)
        {
            return [&] (int t, auto vector) -> FourCoefficients
            {
                constexpr size_t m = decltype (vector)::value;
                const int base = padding + count - 1 - t + 4 * (int) m; // lane i: sample t - 4m - i
                const FourLanes s = FourLanes::load (sinL + base), c = FourLanes::load (cosL + base);
                Math::Coefficients<FourLanes> lowPass;
                if constexpr (decltype (shortWayTaken)::value)
                    lowPass = Math::normalisedLowPassDoubled (Math::lowPass (byTwoQ[m].divide (s), c));
                else
                    lowPass = Math::normalisedLowPass (Math::lowPass (Math::alpha (s, qs[m]), c));

                if constexpr (m < 2)
                {
                    return lowPass;
                }
                else
                {
                    const int sample = std::clamp (t - peakSection, 0, count - 1);
                    const auto merge = [&] (FourLanes low, int coefficient)
                    {
                        const __m128 forPeak = _mm_set1_ps (peakDesigns[coefficient][sample]);
                        return FourLanes (_mm_or_ps (_mm_and_ps (lowPassLanes, low.v), _mm_and_ps (peakLane, forPeak)));
                    };
                    return { merge (lowPass.b0, 0), merge (lowPass.b1, 1), merge (lowPass.b2, 2), merge (lowPass.a1, 3), merge (lowPass.a2, 4) };
                }
            };
        };

        if (shortWay)
            run.process (left + start, right + start, count, designWith (std::true_type()));
        else
            run.process (left + start, right + start, count, designWith (std::false_type()));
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
