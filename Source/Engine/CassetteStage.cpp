#include "CassetteStage.h"

#include <algorithm>
#include <cmath>

#include "Dsp/DspHelpers.h"

namespace
{
// Natural-log frequencies of the low-pass trio, shared by every stage.
struct LowPassConstants
{
    float top;          // ln 21500
    float bottom;       // ln 3527
    float offset1;      // ln (9481 / 3527)
    float offset3;      // ln (11810 / 3527)
};

const LowPassConstants& lowPassConstants()
{
    static const LowPassConstants constants { 9.975808f, 8.168203f, 0.988842f, 1.208499f };
    return constants;
}

constexpr float lowPassCap = 21500.0f;
} // namespace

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

    // Keeps the low-passes below Nyquist (stable) at rates under 43.4 kHz;
    // no effect from 44.1 kHz up.
    maxCutoff = 0.495f * rate;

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
}

void CassetteStage::updateFilters (float b)
{
    const float highPassFrequency = 20.0f * std::exp2 (2.321928f * b);
    const float highPassQ = 0.79f * (1.0f - b) + 0.71f * b;
    highPass.setParameters (static_cast<double> (highPassFrequency), static_cast<double> (highPassQ), 0.0);

    const auto& k = lowPassConstants();
    const float logBase = (1.0f - b) * k.top + b * k.bottom;
    const float cap = std::min (lowPassCap, maxCutoff);
    lowPass1.setParameters (std::min (cap, std::exp (logBase + k.offset1)), 1.05f, 0.0f);
    lowPass2.setParameters (std::min (cap, std::exp (logBase)), 0.75f, 0.0f);
    lowPass3.setParameters (std::min (cap, std::exp (logBase + k.offset3)), 0.9f, 0.0f);

    lowShelf.setParameters (111.0, static_cast<double> (0.16f), -2.5 * static_cast<double> (b));

    peak1.setParameters (454.0f, 0.54f, 1.6f * b);
    peak2.setParameters (6642.0f, 2.82f, -9.6f * b);
    peak3.setParameters (3490.0f, 0.46f, 4.82f * b);
    peak4.setParameters (3764.0f, 0.51f, -1.5f * b);
}

void CassetteStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    const float* bakeValues = bake.getReadPointer (0);
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    // Gains and saturator.
    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];

        if (b != gainBake)
        {
            inputGain = DspHelpers::decibelsToGain (b * inputDecibelsPerBake);
            outputGain = DspHelpers::decibelsToGain (b * outputDecibelsPerBake);
            gainBake = b;
        }

        for (auto* samples : channels)
        {
            float s = samples[i] * inputGain;
            s = DspHelpers::arctanSaturate (s, b);
            samples[i] = s * outputGain;
        }
    }

    // Parallel compression: the compressor works on a copy, blended in by bake.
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

    // Filters.
    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];

        if (b != filterBake)
        {
            updateFilters (b);
            filterBake = b;
        }

        for (int c = 0; c < 2; ++c)
        {
            float s = static_cast<float> (highPass.processSample (static_cast<double> (channels[c][i]), c));
            s = lowPass1.processSample (s, c);
            s = lowPass2.processSample (s, c);
            s = lowPass3.processSample (s, c);
            s = static_cast<float> (lowShelf.processSample (static_cast<double> (s), c));
            s = peak1.processSample (s, c);
            s = peak2.processSample (s, c);
            s = peak3.processSample (s, c);
            channels[c][i] = peak4.processSample (s, c);
        }
    }
}
