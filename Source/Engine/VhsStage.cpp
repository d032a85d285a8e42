#include "VhsStage.h"

#include <cmath>

void VhsStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    const auto rate = static_cast<float> (sampleRate);
    peakA.prepare (rate);
    peakB.prepare (rate);
    shelf.prepare (rate);
    peakA.setParameters (peakAFrequency, peakAQ, 0.0f);
    peakB.setParameters (peakBFrequency, peakBQ, 0.0f);
    shelf.setParameters (shelfFrequency, shelfQ, 0.0f);

    if (delayEnabled)
    {
        delayBank.prepare (static_cast<double> (sampleRate), blockSize, numChannels);
        delayBank.reset();
        delayBank.invertRight = invertDelayRight;
        delayBank.stage1Rate.setCurrentAndTargetValue (0.3f);
        delayBank.stage2Rate.setCurrentAndTargetValue (6.0f);

        for (auto* lfo : { &delayBank.stage1Lfo, &delayBank.stage2Lfo })
        {
            lfo->setDrift (10.0f, true);
            lfo->setSmoothing (50.0f, true);
        }
    }

    stereoWidth.prepare (sampleRate);
    reset();
}

void VhsStage::setRandomSeed (juce::int64 seed) noexcept
{
    delayBank.setRandomSeed (seed);
}

void VhsStage::reset()
{
    peakA.reset();
    peakB.reset();
    shelf.reset();
    delayBank.reset();
    stereoWidth.reset();
    lastFilterBake = -1.0f;
    lastGainBake = -1.0f;
}

void VhsStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    if (delayEnabled)
    {
        delayBank.stage1Depth.setTargetValue (modulationAmount * delayDepth1PerModulation);
        delayBank.stage2Depth.setTargetValue (modulationAmount * delayDepth2PerModulation);
        delayBank.process (buffer, 1);
    }

    const int numSamples = buffer.getNumSamples();
    const float* b = bake.getReadPointer (0);
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    const bool runPeakB = peakBGainPerBake > 0.01f;

    for (int i = 0; i < numSamples; ++i)
    {
        if (b[i] != lastFilterBake)
        {
            peakA.setParameters (peakAFrequency, peakAQ, b[i] * peakAGainPerBake);
            if (peakBGainPerBake > 0.0f)
                peakB.setParameters (peakBFrequency, peakBQ, b[i] * peakBGainPerBake);
            shelf.setParameters (shelfFrequency, shelfQ, b[i] * shelfGainPerBake);
        }

        lastFilterBake = b[i];

        float l = peakA.processSample (left[i], 0);
        float r = peakA.processSample (right[i], 1);

        if (runPeakB)
        {
            l = peakB.processSample (l, 0);
            r = peakB.processSample (r, 1);
        }

        left[i] = shelf.processSample (l, 0);
        right[i] = shelf.processSample (r, 1);
    }

    if (width < 1.0f)
    {
        stereoWidth.setWidth (1.0f + (width - 1.0f) * bakeAmount);
        stereoWidth.process (buffer);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        if (b[i] != lastGainBake)
        {
            const float decibels = b[i] * gainPerBake;
            gain = decibels <= -120.0f ? 0.0f : std::exp2 (decibels * 0.166096404f);
            lastGainBake = b[i];
        }

        left[i] *= gain;
        right[i] *= gain;
    }
}
