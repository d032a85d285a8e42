#include "DigitalSamplerStage.h"

#include <algorithm>
#include <cmath>

#include "Dsp/DspHelpers.h"

namespace
{
constexpr float gainPerBake = 1.0f;
constexpr float preFilterOffset = 2.16f;
constexpr float clockAtBake0 = 12019.0f;
constexpr float clockAtBake1 = 8143.0f;
constexpr float mixAtBake0 = 0.0f;
constexpr float mixAtBake1 = 0.4f;
constexpr float lowPassQ1 = 0.49f;
constexpr float lowPassQ2 = 1.3f;
} // namespace

void DigitalSamplerStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    crusher.prepare (sampleRate, blockSize, numChannels);
    crusher.setClipToUnity (false);
    crusher.setBitDepth (12.0f, false);
    crusher.setPreFilterEnabled (true);
    crusher.setReductionMix (0.5f, true);
    crusher.setJitter (0.33f, true);

    lowPass1.prepare (static_cast<float> (sampleRate));
    lowPass2.prepare (static_cast<float> (sampleRate));

    // Keeps the low-pass pair below Nyquist (stable) at rates under 43.4 kHz;
    // no effect from 44.1 kHz up.
    maxCutoff = 0.495f * static_cast<float> (sampleRate);

    lastBake = -1.0f;
    lastCutoff = -1.0f;
}

void DigitalSamplerStage::reset()
{
    crusher.reset();
    lowPass1.reset();
    lowPass2.reset();
    lastBake = -1.0f;
}

void DigitalSamplerStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    const float b = std::clamp (latestBake, 0.0f, 1.0f);

    const float logRate0 = std::log (std::clamp (clockAtBake0, 7000.0f, 48000.0f));
    const float logRate1 = std::log (std::clamp (clockAtBake1, 1000.0f, 21500.0f));
    const float clock = std::exp (std::fma (b, logRate1 - logRate0, logRate0));

    const float t = 1.0f - b;
    const float curve = b + 0.75f * b * (t * t * t);
    const float mix = mixAtBake0 + curve * (mixAtBake1 - mixAtBake0);

    crusher.setReductionMix (mix, false);
    crusher.setSampleRate (clock, false);
    crusher.setPreFilterCutoff (preFilterOffset, false);
    crusher.process (buffer);

    const int numSamples = buffer.getNumSamples();
    const float* bakeValues = bake.getReadPointer (0);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = bakeValues[i];
        const bool bakeChanged = x != lastBake;

        if (bakeChanged)
        {
            const float cutoff = std::min (std::exp (std::fma (-0.36000252f, x, 9.975808f)), maxCutoff);

            if (cutoff != lastCutoff)
            {
                lowPass1.setParameters (cutoff, lowPassQ1, 0.0f);
                lowPass2.setParameters (cutoff, lowPassQ2, 0.0f);
                lastCutoff = cutoff;
            }
        }

        float l = lowPass2.processSample (lowPass1.processSample (left[i], 0), 0);
        float r = lowPass2.processSample (lowPass1.processSample (right[i], 1), 1);

        if (bakeChanged)
        {
            gain = DspHelpers::decibelsToGain (gainPerBake * x);
            lastBake = x;
        }

        left[i] = l * gain;
        right[i] = r * gain;
    }
}
