/*
 * Drives a LinearRamp gain over whole buffers: prepare stores the rate and sets the ramp length,
 * the setters only move the target, and process multiplies every channel in place, with one
 * constant gain when no ramp is under way and one ramp step per sample otherwise.
 */
#include "Dsp/SmoothedGain.h"

#include "Dsp/DspHelpers.h"

#include <cmath>

void SmoothedGain::prepare (int newSampleRate)
{
    sampleRate = (double) newSampleRate;
    setRampLength();
}

void SmoothedGain::reset()
{
    setRampLength();
}

void SmoothedGain::setRampLength() noexcept
{
    // Before a positive sample rate is set the ramp is left as it is.
    if (sampleRate > 0.0)
        gain.reset (sampleRate, rampDurationSeconds);
}

void SmoothedGain::setGainDecibels (float decibels) noexcept
{
    gain.setTargetValue (DspHelpers::decibelsToGain (decibels, -100.0f));
}

void SmoothedGain::setGainLinear (float newGain) noexcept
{
    gain.setTargetValue (newGain);
}

void SmoothedGain::process (juce::AudioBuffer<float>& buffer) noexcept
{
    buffer.setNotClear();

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    float* const* channels = buffer.getArrayOfWritePointers();

    // With no ramp under way the target is the current gain, so a single factor serves the whole
    // buffer.
    if (! gain.isSmoothing())
    {
        const float g = gain.getTargetValue();

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels[ch][i] *= g;

        return;
    }

    // The ramp steps once per sample index, so every channel gets the same gain at that instant;
    // with channels in the outer loop the ramp would advance once per channel.
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = gain.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= g;
    }
}
