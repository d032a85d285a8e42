#include "Dsp/ButterworthLowPassFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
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
#endif

void ButterworthLowPassFilter::processGliding (float* left, float* right, const float* cutoffs, int n) noexcept
{
    using Pair = Harmolant::StereoPair<float>;
    constexpr size_t numSections = std::size (sectionQ);

#if defined(__SSE2__)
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
#endif

    for (int i = 0; i < n; ++i)
    {
        setCutoff (cutoffs[i]);
        processStereo (Pair::at (left, right, i)).storeAt (left, right, i);
    }
}

bool ButterworthLowPassFilter::processGlidingWithPeak (Harmolant::PeakFilter<float>& peak, float* left, float* right,
                                                       const float* cutoffs, const float* peakFrequencies, int n) noexcept
{
#if defined(__SSE2__)
    using Harmolant::FourLanes;
    using FourCoefficients = Harmolant::BiquadFilter<float>::FourCoefficients;
    constexpr size_t numSections = std::size (sectionQ);
    constexpr size_t chainLength = numSections + 1; // the sections, then the peak
    using Chain = Harmolant::BiquadFilter<float>::Staggered<chainLength>;

    if (sections.size() != numSections || std::isnan (cutoff) || std::any_of (cutoffs, cutoffs + n, [] (float f) { return std::isnan (f); }))
        return false;

    Harmolant::BiquadFilter<float>* const filters[chainLength] = {
        &sections[0], &sections[1], &sections[2], &sections[3], &sections[4], &sections[5],
        &sections[6], &sections[7], &sections[8], &sections[9], &peak
    };
    Chain chain (filters);

    // Each sample's coefficients (b0, b1, b2, a1, a2), each filter's in the
    // two lanes (left and right) it takes in the chain's vectors; the lanes
    // after the peak hold zeros and are never read.
    constexpr int stretch = 64;
    constexpr size_t numLanes = 2 * (chainLength + 1);
    alignas (16) float table[stretch][5][numLanes] = {};

    const double limit = (double) sampleRate * 0.5 - 50.0;
    float stored = cutoff;

    for (int start = 0; start < n; start += stretch)
    {
        const int count = std::min (stretch, n - start);

        for (int j = 0; j < count; j += 4)
        {
            // The cut-off stored after each sample's setCutoff, limited; lanes
            // past the stretch repeat its last sample.
            alignas (16) float effective[4], peakAt[4];
            for (int lane = 0; lane < 4; ++lane)
            {
                const int i = start + std::min (j + lane, count - 1);
                if (j + lane < count && cutoffs[i] != stored)
                    stored = cutoffs[i];
                effective[lane] = (double) stored < limit ? stored : (float) limit;
                peakAt[lane] = peakFrequencies[i];
            }

            FourCoefficients k[chainLength];
            designFour (effective, k);
            k[numSections] = peak.coefficientsOfFour (FourLanes::load (peakAt));

            for (size_t f = 0; f < chainLength; ++f)
            {
                const FourLanes* const values[5] = { &k[f].b0, &k[f].b1, &k[f].b2, &k[f].a1, &k[f].a2 };
                for (size_t c = 0; c < 5; ++c)
                {
                    alignas (16) float v[4];
                    values[c]->store (v);
                    for (int lane = 0; lane < 4 && j + lane < count; ++lane)
                        table[j + lane][c][2 * f] = table[j + lane][c][2 * f + 1] = v[lane];
                }
            }
        }

        // At step t vector m's first filter (2m) works on sample t - 2m and its
        // second on t - 2m - 1; samples outside the stretch take its ends.
        chain.process (left + start, right + start, count, [&] (size_t m, int t)
        {
            const int first = std::clamp (t - 2 * (int) m, 0, count - 1);
            const int second = std::clamp (t - 2 * (int) m - 1, 0, count - 1);
            const auto lanesOf = [&] (size_t c)
            {
                const __m128 low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (&table[first][c][4 * m]));
                return FourLanes (_mm_loadh_pi (low, reinterpret_cast<const __m64*> (&table[second][c][4 * m + 2])));
            };
            return FourCoefficients { lanesOf (0), lanesOf (1), lanesOf (2), lanesOf (3), lanesOf (4) };
        });
    }

    chain.storeState (filters);

    // As setCutoff left them: the stored cut-off and its coefficients.
    if (stored != cutoff)
    {
        cutoff = stored;
        tuneSections();
    }
    return true;
#else
    juce::ignoreUnused (peak, left, right, cutoffs, peakFrequencies, n);
    return false;
#endif
}
