#include "CassetteStage.h"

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

namespace
{
// DspHelpers::arctanSaturate on four samples, lane by lane: each lane does
// the scalar steps in their order, the sum in double precision.
inline __m128 arctanSaturateFour (__m128 sample, __m128 amount) noexcept
{
    const __m128 magnitude = _mm_and_ps (sample, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    const __m128 curve = _mm_mul_ps (_mm_mul_ps (sample, _mm_sub_ps (_mm_set1_ps (1.0f), magnitude)),
                                     _mm_add_ps (_mm_set1_ps (0.2447f), _mm_mul_ps (_mm_set1_ps (0.0663f), magnitude)));
    const __m128d quarterPi = _mm_set1_pd (0.7853981633974483);
    const __m128d low = _mm_add_pd (_mm_mul_pd (quarterPi, _mm_cvtps_pd (sample)), _mm_cvtps_pd (curve));
    const __m128d high = _mm_add_pd (_mm_mul_pd (quarterPi, _mm_cvtps_pd (_mm_movehl_ps (sample, sample))),
                                     _mm_cvtps_pd (_mm_movehl_ps (curve, curve)));
    const __m128 shaped = _mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high));
    return _mm_sub_ps (sample, _mm_mul_ps (amount, _mm_sub_ps (sample, _mm_mul_ps (_mm_set1_ps (1.2732395f), shaped))));
}
} // namespace

void CassetteStage::applyGainsAndSaturation (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    int i = 0;

    while (i < numSamples)
    {
        // Four samples whose bake is that of the gains in force run side by side.
        if (i + 4 <= numSamples && bakeValues[i] == gainBake && bakeValues[i + 1] == gainBake
            && bakeValues[i + 2] == gainBake && bakeValues[i + 3] == gainBake)
        {
            const __m128 amount = _mm_loadu_ps (bakeValues + i);

            for (int c = 0; c < 2; ++c)
            {
                const __m128 in = _mm_mul_ps (_mm_loadu_ps (channels[c] + i), _mm_set1_ps (inputGain));
                _mm_storeu_ps (channels[c] + i, _mm_mul_ps (arctanSaturateFour (in, amount), _mm_set1_ps (outputGain)));
            }

            i += 4;
            continue;
        }

        const float b = bakeValues[i];

        if (b != gainBake)
        {
            inputGain = DspHelpers::decibelsToGain (b * inputDecibelsPerBake);
            outputGain = DspHelpers::decibelsToGain (b * outputDecibelsPerBake);
            gainBake = b;
        }

        for (int c = 0; c < 2; ++c)
        {
            float s = channels[c][i] * inputGain;
            s = DspHelpers::arctanSaturate (s, b);
            channels[c][i] = s * outputGain;
        }

        ++i;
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
    const __m128 in = section == 0 ? _mm_setr_ps (left[i], right[i], 0.0f, 0.0f) : carried[section > 0 ? section - 1 : 0];

    if constexpr (section == 0)
        carried[0] = _mm_cvtpd_ps (highPass.processStereo ({ _mm_cvtps_pd (in) }, k.highPass).v);
    else if constexpr (section == 1)
        carried[1] = lowPass1.processStereo ({ in }, k.lowPass1).v;
    else if constexpr (section == 2)
        carried[2] = lowPass2.processStereo ({ in }, k.lowPass2).v;
    else if constexpr (section == 3)
        carried[3] = lowPass3.processStereo ({ in }, k.lowPass3).v;
    else if constexpr (section == 4)
        carried[4] = _mm_cvtpd_ps (lowShelf.processStereo ({ _mm_cvtps_pd (in) }, k.lowShelf).v);
    else if constexpr (section == 5)
        carried[5] = peak1.processStereo ({ in }, k.peak1).v;
    else if constexpr (section == 6)
        carried[6] = peak2.processStereo ({ in }, k.peak2).v;
    else if constexpr (section == 7)
        carried[7] = peak3.processStereo ({ in }, k.peak3).v;
    else
        carried[8] = peak4.processStereo ({ in }, k.peak4).v;
}

template <bool uniform, int... fromLast>
void CassetteStage::runFiltersOfStep (std::integer_sequence<int, fromLast...>, __m128* carried, const float* left,
                                      const float* right, int t, int numSamples) noexcept
{
    // At step t, section k filters sample t - k, from the last section down,
    // so that each takes what the section before it gave at the step before.
    constexpr int last = numFilters - 1;
    const bool everySection = t >= last && t < numSamples;
    const auto active = [t, numSamples] (int section) { return t - section >= 0 && t - section < numSamples; };

    ((everySection || active (last - fromLast) ? runFilter<last - fromLast, uniform> (carried, left, right, t - (last - fromLast))
                                               : void()),
     ...);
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

    for (int t = 0; t < numSamples + numFilters - 1; ++t)
    {
        runFiltersOfStep<uniform> (std::make_integer_sequence<int, numFilters>(), carried, left, right, t, numSamples);

        if (t >= numFilters - 1)
        {
            const int i = t - (numFilters - 1);
            _mm_store_ss (left + i, carried[numFilters - 1]);
            _mm_store_ss (right + i, _mm_shuffle_ps (carried[numFilters - 1], carried[numFilters - 1], _MM_SHUFFLE (1, 1, 1, 1)));
        }
    }
}

void CassetteStage::applyFiltersToPart (float* left, float* right, const float* bakeValues, int numSamples) noexcept
{
    // The designs each sample runs with: the carried ones until the bake
    // changes, then those the table holds for the sample.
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
