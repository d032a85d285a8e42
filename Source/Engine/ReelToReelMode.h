#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Character mode engine; passes audio through until its processing lands.
class ReelToReelMode
{
public:
    void prepare (int sampleRate, int blockSize, int numChannels) {}
    void reset() {}
    void process (juce::AudioBuffer<float>& buffer) {}
    void setBake (float amount) {}
    void setModulation (float amount) {}
};
