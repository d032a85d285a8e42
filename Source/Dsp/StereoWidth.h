#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "LinearRamp.h"

// Narrows or widens a stereo pair by scaling its side signal against its mid
// signal. The width glides so that changes do not click: 1 leaves the pair
// untouched, 0 makes it mono, values above 1 widen it.
class StereoWidth
{
public:
    // Width 1, no ramp length yet.
    StereoWidth();

    // Sets the ramp length for the sample rate and settles the width on its target.
    void prepare (int sampleRate);

    // Returns the width to 1 at once (current value and target).
    void reset();

    // Glides to a new width over the ramp length (at once before prepare).
    void setWidth (float newWidth);

    // Processes channels 0 and 1 of the buffer in place; other channels are left alone.
    void process (juce::AudioBuffer<float>& buffer);

    // The width the next sample starts from (for tests and owners).
    float getCurrentWidth() const noexcept { return width.getCurrentValue(); }

private:
    float rampSeconds = 0.05f;
    int sampleRate = 44100;
    LinearRamp width;
};
