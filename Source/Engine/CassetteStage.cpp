#include "CassetteStage.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "Dsp/DspHelpers.h"

CassetteStage::CassetteStage()
{
    compressor.setRmsDetector (true);
}

void CassetteStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    reset();

    const auto rate = static_cast<float> (sampleRate);
    highPass.prepare (static_cast<double> (sampleRate));
    lowShelf.prepare (static_cast<double> (sampleRate));
    for (auto* lowPass : { &lowPass1, &lowPass2, &lowPass3 })
        lowPass->prepare (rate);
    for (auto* peak : { &peak1, &peak2, &peak3, &peak4 })
        peak->prepare (rate);

    if (designs == &ownDesigns)
        ownDesigns.prepare (sampleRate, 1);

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
    highPass.reset();
    lowPass1.reset();
    lowPass2.reset();
    lowPass3.reset();
    lowShelf.reset();
    for (auto* peak : { &peak1, &peak2, &peak3, &peak4 })
        peak->reset();
    compressor.reset();
    workBuffer.clear();
    gainBake = -1.0f;
    filterBake = -1.0f;
    captureDesigns();
}

void CassetteStage::useDesigns (const CassetteFilterDesigns::Set& set) noexcept
{
    highPass.setDesign (set.highPass);
    lowPass1.setDesign (set.lowPass1);
    lowPass2.setDesign (set.lowPass2);
    lowPass3.setDesign (set.lowPass3);
    lowShelf.setDesign (set.lowShelf);
    peak1.setDesign (set.peak1);
    peak2.setDesign (set.peak2);
    peak3.setDesign (set.peak3);
    peak4.setDesign (set.peak4);
}

void CassetteStage::captureDesigns() noexcept
{
    carriedDesigns = { highPass.getDesign(), lowPass1.getDesign(), lowPass2.getDesign(), lowPass3.getDesign(),
                       lowShelf.getDesign(), peak1.getDesign(), peak2.getDesign(), peak3.getDesign(), peak4.getDesign(),
                       { highPass.getPairCoefficients(), lowPass1.getPairCoefficients(), lowPass2.getPairCoefficients(),
                         lowPass3.getPairCoefficients(), lowShelf.getPairCoefficients(), peak1.getPairCoefficients(),
                         peak2.getPairCoefficients(), peak3.getPairCoefficients(), peak4.getPairCoefficients() } };
    currentDesigns = &carriedDesigns;
}

void CassetteStage::applyGainsAndSaturation (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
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
            samples[i] = std::fma (compressed[i], b, std::fma (-s, b, s));
        }
    }
}

void CassetteStage::applyFilters (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    float* left = channels[0];
    float* right = channels[1];

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];

        if (b != filterBake)
        {
            currentDesigns = &designs->get (i, b);
            filterBake = b;
        }

        // Left and right in the two lanes: double filters on the widened
        // samples, each result rounded to float before the next filter.
        const auto& k = currentDesigns->pairs;
        __m128 pair = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
        pair = _mm_cvtpd_ps (highPass.processSamplePair (_mm_cvtps_pd (pair), k.highPass));
        pair = lowPass1.processSamplePair (pair, k.lowPass1);
        pair = lowPass2.processSamplePair (pair, k.lowPass2);
        pair = lowPass3.processSamplePair (pair, k.lowPass3);
        pair = _mm_cvtpd_ps (lowShelf.processSamplePair (_mm_cvtps_pd (pair), k.lowShelf));
        pair = peak1.processSamplePair (pair, k.peak1);
        pair = peak2.processSamplePair (pair, k.peak2);
        pair = peak3.processSamplePair (pair, k.peak3);
        pair = peak4.processSamplePair (pair, k.peak4);

        _mm_store_ss (left + i, pair);
        _mm_store_ss (right + i, _mm_shuffle_ps (pair, pair, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    if (currentDesigns != &carriedDesigns)
    {
        carriedDesigns = *currentDesigns;
        currentDesigns = &carriedDesigns;
        useDesigns (carriedDesigns);
    }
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
