#pragma once

#include "LinearRamp.h"
#include <juce_audio_basics/juce_audio_basics.h>

/** A gain stage for a whole buffer that glides to each new gain over 50 ms.
    Until a gain is set it mutes.
*/
class SmoothedGain
{
public:
    SmoothedGain() = default;

    /** Sets the sample rate; above 0 it sets the ramp length and ends any ramp at its target. */
    void prepare (int newSampleRate);

    /** Ends any ramp at its target (once a sample rate is set). */
    void reset();

    /** Sets the target gain in dB; -100 dB and below give exactly 0. */
    void setGainDecibels (float decibels) noexcept;

    /** Sets the target gain as a linear factor. */
    void setGainLinear (float newGain) noexcept;

    /** Applies the gain to every channel of the buffer, one ramp step per sample. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    /** The gain ramp. */
    const LinearRamp& getRamp() const noexcept { return gain; }

private:
    void setRampLength() noexcept;

    LinearRamp gain;
    double sampleRate = 0.0;
    double rampDurationSeconds = (double) 0.05f;
};
