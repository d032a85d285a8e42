#include "Engine/CassetteStage.h"

#include "Stagger.h"
#include "StereoPair.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Dsp/DspHelpers.h"

CassetteStage::CassetteStage()
{
    compressor.setRmsDetector (true);
}

void CassetteStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    reset();

    filters().prepare (sampleRate);

    if (designs == &ownDesigns)
        ownDesigns.prepare (sampleRate, partLength);

    compressor.prepare ({ static_cast<double> (sampleRate), static_cast<juce::uint32> (std::max (blockSize, 0)),
                          static_cast<juce::uint32> (std::max (numChannels, 0)) });
    compressor.setAttack (attack);
    compressor.setRelease (release);
    compressor.setThreshold (threshold);
    compressor.setKnee (knee);
    compressor.setRatio (ratio);
    compressor.setMakeupGain (makeupGain, true);
    compressor.setRmsDetector (true);

    workBuffer.setSize (numChannels, blockSize, false, false, false);
    workBuffer.clear();
    captureDesigns();
}

void CassetteStage::reset()
{
    filters().reset();
    compressor.reset();
    workBuffer.clear();
    gainBake = -1.0f;
    filterBake = -1.0f;
    captureDesigns();
}

void CassetteStage::captureDesigns() noexcept
{
    filters().capture (carriedDesigns);
    currentDesigns = &carriedDesigns;
}

void CassetteStage::applyGainsAndSaturation (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    // The gains in force at a sample: those of its bake, worked out again
    // when the bake changes.
    const auto gainsAt = [this] (float b)
    {
        if (b != gainBake)
        {
            inputGain = inputLevel.of (b * inputDecibelsPerBake);
            outputGain = outputLevel.of (b * outputDecibelsPerBake);
            gainBake = b;
        }
    };

    int i = 0;

    // Four samples side by side, each lane with its sample's gains and bake.
    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 inputGains, outputGains;

        if (bakeValues[i] == gainBake && bakeValues[i + 1] == gainBake && bakeValues[i + 2] == gainBake
            && bakeValues[i + 3] == gainBake)
        {
            inputGains = _mm_set1_ps (inputGain);
            outputGains = _mm_set1_ps (outputGain);
        }
        else
        {
            float in[4], out[4];
            for (int j = 0; j < 4; ++j)
            {
                gainsAt (bakeValues[i + j]);
                in[j] = inputGain;
                out[j] = outputGain;
            }

            inputGains = _mm_setr_ps (in[0], in[1], in[2], in[3]);
            outputGains = _mm_setr_ps (out[0], out[1], out[2], out[3]);
        }

        const __m128 amount = _mm_loadu_ps (bakeValues + i);

        for (int c = 0; c < 2; ++c)
        {
            const __m128 in = _mm_mul_ps (_mm_loadu_ps (channels[c] + i), inputGains);
            _mm_storeu_ps (channels[c] + i, _mm_mul_ps (DspHelpers::arctanSaturate (Harmolant::FourLanes (in), Harmolant::FourLanes (amount)).v, outputGains));
        }
    }

    for (; i < numSamples; ++i)
    {
        const float b = bakeValues[i];
        gainsAt (b);

        for (int c = 0; c < 2; ++c)
        {
            float s = channels[c][i] * inputGain;
            s = DspHelpers::arctanSaturate (s, b);
            channels[c][i] = s * outputGain;
        }
    }
}

void CassetteStage::blendCompressed (float* const* channels, const float* bakeValues, int numSamples)
{
    // The compressor works on a copy, blended in by bake.
    for (int c = 0; c < 2; ++c)
        workBuffer.copyFrom (c, 0, channels[c], numSamples);

    juce::dsp::AudioBlock<float> block (workBuffer);
    auto subBlock = block.getSubBlock (0, static_cast<size_t> (numSamples));
    compressor.process (juce::dsp::ProcessContextReplacing<float> (subBlock));

    for (int c = 0; c < 2; ++c)
    {
        const float* compressed = workBuffer.getReadPointer (c);
        float* samples = channels[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const float b = bakeValues[i];
            const float s = samples[i];
            samples[i] = DspHelpers::fusedMultiplyAdd (compressed[i], b, DspHelpers::fusedMultiplyAdd (-s, b, s));
        }
    }
}

template <int section, bool uniform>
inline void CassetteStage::runFilter (__m128* carried, const float* left, const float* right, int i) noexcept
{
    // Section `section` of the chain filters sample i, taking what the section
    // before it gave (or the input) and leaving its result for the next. The
    // double filters take the samples widened and give them back rounded.
    // With uniform designs every sample of the part runs with the first's.
    const auto& k = designsOfSample[uniform ? 0 : (size_t) i]->pairs;
    const __m128 in = section == highPassPlace ? _mm_setr_ps (left[i], right[i], 0.0f, 0.0f) : carried[section > 0 ? section - 1 : 0];

    if constexpr (section == highPassPlace)
        carried[section] = _mm_cvtpd_ps (highPass.processStereo ({ _mm_cvtps_pd (in) }, k.highPass).v);
    else if constexpr (section == lowPass1Place)
        carried[section] = lowPass1.processStereo ({ in }, k.lowPass1).v;
    else if constexpr (section == lowPass2Place)
        carried[section] = lowPass2.processStereo ({ in }, k.lowPass2).v;
    else if constexpr (section == lowPass3Place)
        carried[section] = lowPass3.processStereo ({ in }, k.lowPass3).v;
    else if constexpr (section == lowShelfPlace)
        carried[section] = _mm_cvtpd_ps (lowShelf.processStereo ({ _mm_cvtps_pd (in) }, k.lowShelf).v);
    else if constexpr (section == peak1Place)
        carried[section] = peak1.processStereo ({ in }, k.peak1).v;
    else if constexpr (section == peak2Place)
        carried[section] = peak2.processStereo ({ in }, k.peak2).v;
    else if constexpr (section == peak3Place)
        carried[section] = peak3.processStereo ({ in }, k.peak3).v;
    else
        carried[section] = peak4.processStereo ({ in }, k.peak4).v;
}

template <bool uniform, int... fromLast>
void CassetteStage::runFiltersOfStep (std::integer_sequence<int, fromLast...>, __m128* carried, const float* left,
                                      const float* right, int t, int numSamples) noexcept
{
    // At a step at which some section has no sample (see Stagger), from the
    // last section down, so that each takes what the section before it gave
    // at the step before.
    constexpr int last = numFilters - 1;
    ((Harmolant::Stagger::works (last - fromLast, t, numSamples)
          ? runFilter<last - fromLast, uniform> (carried, left, right, Harmolant::Stagger::sampleOf (last - fromLast, t))
          : void()),
     ...);
}

namespace
{
// Two single-precision filters side by side, each in two lanes (left and
// right): its coefficients and states in the halves of four-lane vectors.
struct TwoFilters
{
    __m128 b0, b1, b2, a1, a2, s1, s2;

    using Filter = Harmolant::BiquadFilter<float>;

    TwoFilters (const Filter::PairCoefficients& first, const Filter::PairCoefficients& second, const Filter& f, const Filter& g) noexcept
        : s1 (_mm_movelh_ps (f.getStatePair (0).v, g.getStatePair (0).v)),
          s2 (_mm_movelh_ps (f.getStatePair (1).v, g.getStatePair (1).v))
    {
        take (first, second);
    }

    // Takes the coefficients of the two filters, keeping the states.
    void take (const Filter::PairCoefficients& first, const Filter::PairCoefficients& second) noexcept
    {
        b0 = _mm_movelh_ps (first.b0.v, second.b0.v);
        b1 = _mm_movelh_ps (first.b1.v, second.b1.v);
        b2 = _mm_movelh_ps (first.b2.v, second.b2.v);
        a1 = _mm_movelh_ps (first.a1.v, second.a1.v);
        a2 = _mm_movelh_ps (first.a2.v, second.a2.v);
    }

    // Each lane the steps of processSample, on the inputs of the two filters.
    __m128 process (__m128 first, __m128 second) noexcept
    {
        using Harmolant::FourLanes;
        const Harmolant::BiquadMath::Coefficients<FourLanes> k { FourLanes (b0), FourLanes (b1), FourLanes (b2), FourLanes (a1), FourLanes (a2) };
        const auto next = Harmolant::BiquadMath::step (FourLanes (_mm_movelh_ps (first, second)), k, FourLanes (s1), FourLanes (s2));
        s1 = next.s1.v;
        s2 = next.s2.v;
        return next.y.v;
    }

    void storeStates (Filter& f, Filter& g) const noexcept
    {
        f.setStatePair (0, { s1 });
        f.setStatePair (1, { s2 });
        g.setStatePair (0, { _mm_movehl_ps (s1, s1) });
        g.setStatePair (1, { _mm_movehl_ps (s2, s2) });
    }
};
} // namespace

template <bool uniform>
void CassetteStage::runFullSteps (__m128* carried, float* left, float* right, int from, int to) noexcept
{
    // The steps at which every filter has a sample: the filters' states stay
    // in registers, the single-precision ones two to a vector (LP1 and LP2,
    // LP3 and P1, P2 and P3), and so do the coefficients when one design
    // serves the whole part. Each filter still does exactly its own steps on
    // its own samples with their designs.
    using Pair = Harmolant::StereoPair<float>;
    const auto designOf = [this] (int sample) -> const CassetteFilterDesigns::PairCoefficients&
    { return designsOfSample[uniform ? 0 : (size_t) sample]->pairs; };
    const auto& k = designOf (from);

    Harmolant::BiquadFilter<double>::Stereo high (highPass), shelf (lowShelf);
    Harmolant::BiquadFilter<float>::Stereo last (peak4);
    TwoFilters lows (k.lowPass1, k.lowPass2, lowPass1, lowPass2);
    TwoFilters lowAndPeak (k.lowPass3, k.peak1, lowPass3, peak1);
    TwoFilters peaks (k.peak2, k.peak3, peak2, peak3);

    __m128 c[numFilters];
    std::copy (carried, carried + numFilters, c);

    using Harmolant::Stagger::sampleOf;

    for (int t = from; t < to; ++t)
    {
        const auto& k0 = designOf (sampleOf (highPassPlace, t)).highPass;
        const auto& k4 = designOf (sampleOf (lowShelfPlace, t)).lowShelf;
        const auto& k8 = designOf (sampleOf (peak4Place, t)).peak4;

        if constexpr (! uniform)
        {
            lows.take (designOf (sampleOf (lowPass1Place, t)).lowPass1, designOf (sampleOf (lowPass2Place, t)).lowPass2);
            lowAndPeak.take (designOf (sampleOf (lowPass3Place, t)).lowPass3, designOf (sampleOf (peak1Place, t)).peak1);
            peaks.take (designOf (sampleOf (peak2Place, t)).peak2, designOf (sampleOf (peak3Place, t)).peak3);
        }

        const __m128 n0 = Harmolant::narrow (high.processWith (Harmolant::widen (Pair::at (left, right, t)),
                                                               k0.b0, k0.b1, k0.b2, k0.a1, k0.a2)).v;
        const __m128 n12 = lows.process (c[0], c[1]);
        const __m128 n35 = lowAndPeak.process (c[2], c[4]);
        const __m128 n4 = Harmolant::narrow (shelf.processWith (Harmolant::widen (Pair { c[3] }),
                                                                k4.b0, k4.b1, k4.b2, k4.a1, k4.a2)).v;
        const __m128 n67 = peaks.process (c[5], c[6]);
        const __m128 n8 = last.processWith (Pair { c[7] }, k8.b0, k8.b1, k8.b2, k8.a1, k8.a2).v;

        c[0] = n0;
        c[1] = n12;
        c[2] = _mm_movehl_ps (n12, n12);
        c[3] = n35;
        c[4] = n4;
        c[5] = _mm_movehl_ps (n35, n35);
        c[6] = n67;
        c[7] = _mm_movehl_ps (n67, n67);
        c[8] = n8;

        Pair { n8 }.storeAt (left, right, sampleOf (peak4Place, t));
    }

    high.storeState (highPass);
    shelf.storeState (lowShelf);
    last.storeState (peak4);
    lows.storeStates (lowPass1, lowPass2);
    lowAndPeak.storeStates (lowPass3, peak1);
    peaks.storeStates (peak2, peak3);
    std::copy (c, c + numFilters, carried);
}

template <bool uniform>
void CassetteStage::runStaggeredFilters (float* left, float* right, int numSamples) noexcept
{
    // The nine filters in series, staggered: each still filters its samples
    // in order with their designs, but the filters of one step need not wait
    // for each other. Left and right run in the two lanes.
    __m128 carried[numFilters];
    for (auto& c : carried)
        c = _mm_setzero_ps();

    Harmolant::Stagger::run<numFilters> (
        numSamples,
        [&] (int t)
        {
            runFiltersOfStep<uniform> (std::make_integer_sequence<int, numFilters>(), carried, left, right, t, numSamples);

            if (t >= Harmolant::Stagger::lag (numFilters))
                Harmolant::StereoPair<float> { carried[numFilters - 1] }.storeAt (left, right, Harmolant::Stagger::sampleOf (numFilters - 1, t));
        },
        [&] (int from, int to) { runFullSteps<uniform> (carried, left, right, from, to); });
}

void CassetteStage::applyFiltersToPart (float* left, float* right, const float* bakeValues, int numSamples) noexcept
{
    // The designs each sample runs with: the carried ones until the bake
    // changes, then those the table holds for the sample.
    if (designs == &ownDesigns)
        ownDesigns.designChanges (bakeValues, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];

        if (b != filterBake)
        {
            currentDesigns = &designs->get (i, b);
            filterBake = b;
        }

        designsOfSample[(size_t) i] = currentDesigns;
    }

    // A sample's designs are those of the sample before it or later ones:
    // the same at both ends means the same throughout.
    if (designsOfSample[0] == designsOfSample[(size_t) numSamples - 1])
        runStaggeredFilters<true> (left, right, numSamples);
    else
        runStaggeredFilters<false> (left, right, numSamples);

    if (currentDesigns != &carriedDesigns)
    {
        carriedDesigns = *currentDesigns;
        currentDesigns = &carriedDesigns;
        filters().take (carriedDesigns);
    }
}

void CassetteStage::applyFilters (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += partLength)
        applyFiltersToPart (channels[0] + start, channels[1] + start, bakeValues + start, std::min (partLength, numSamples - start));
}

void CassetteStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    const float* bakeValues = bake.getReadPointer (0);
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    applyGainsAndSaturation (channels, bakeValues, numSamples);
    blendCompressed (channels, bakeValues, numSamples);
    applyFilters (channels, bakeValues, numSamples);
}
