#include "Dsp/StereoModulatedDelay.h"

StereoModulatedDelay::StereoModulatedDelay()
{
    mix.setCurrentAndTargetValue (1.0f);
}

void StereoModulatedDelay::prepare (double newSampleRate, int blockSize, int numChannels)
{
    sampleRate = (float) newSampleRate;

    const int maximumDelaySamples = (int) std::ceil (0.2 * newSampleRate);
    maximumDelay = (float) maximumDelaySamples;
    const juce::dsp::ProcessSpec spec { (double) sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels };

    for (auto* line : { &leftDelay, &rightDelay })
    {
        line->prepare (spec);
        line->setMaximumDelayInSamples (maximumDelaySamples);
        line->reset();
    }

    leftLfo.prepare ((int) newSampleRate, blockSize);
    rightLfo.prepare ((int) newSampleRate, blockSize);

    mix.reset (newSampleRate, 0.05);

    wetLowPass.prepare (sampleRate);
    outputShelf.prepare (sampleRate);
    wetLowPass.setParameters (3750.0f, 0.71f, 0.0f);
    outputShelf.setParameters (5000.0f, 0.19f, -4.0f);

    reset();
}

void StereoModulatedDelay::reset()
{
    leftLfo.reset();
    rightLfo.reset();

    lastMix = -1.0f;
    phase = 0.0f;

    mix.setCurrentAndTargetValue (mix.getCurrentValue());

    wetLowPass.reset();
    outputShelf.reset();
    leftDelay.reset();
    rightDelay.reset();
}

void StereoModulatedDelay::setMix (float newMix)
{
    mix.setTargetValue (newMix);
}

void StereoModulatedDelay::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() >= 2);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const int numSamples = buffer.getNumSamples();
    const float samplesPerMs = 0.001f * sampleRate;

    for (int i = 0; i < numSamples; ++i)
    {
        const float m = mix.getNextValue();
        if (m != lastMix)
        {
            outputShelf.setParameters (5000.0f, 0.19f, -4.0f * m);
            lastMix = m;
        }

        phase += rate / sampleRate;
        if (phase >= 1.0f)
            phase -= 1.0f;

        float rightPhase = phase + (inverted ? 0.0f : phaseOffset);
        if (rightPhase >= 1.0f)
            rightPhase -= 1.0f;

        const float lfoLeft = leftLfo.getNextValue (1, phase);
        const float lfoRight = rightLfo.getNextValue (1, rightPhase);

        {
            const float x = left[i];
            leftDelay.pushSample (0, x);
            const float d = juce::jlimit (0.0f, maximumDelay, samplesPerMs * (baseDelay + depth * (0.5f * lfoLeft + 0.5f)));
            const float y = wetGain * leftDelay.popSample (0, d, true);
            const float w = wetLowPass.processSample (y, 0);
            left[i] = outputShelf.processSample (x + m * w, 0);
        }

        {
            const float x = right[i];
            rightDelay.pushSample (1, x);
            const float d = juce::jlimit (0.0f, maximumDelay, samplesPerMs * (baseDelay + depth * (0.5f * lfoRight + 0.5f)));
            float popped = rightDelay.popSample (1, d, true);
            if (inverted)
                popped = -popped;
            const float y = wetGain * popped;
            const float w = wetLowPass.processSample (y, 1);
            right[i] = outputShelf.processSample (x + m * w, 1);
        }
    }
}
