#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The signal engine. For now it passes audio through unchanged behind the
// interface the processor drives; the modes, noise and cut filters follow.
class EffectEngine
{
public:
    EffectEngine() = default;

    void prepare (int sampleRate, int blockSize, int numChannels) {}
    void reset (bool full) {}
    void requestMode (int modeIndex) {}
    void setMode (int modeIndex) {}
    void setCutoffs (float highCutHz, float lowCutHz) {}
    void setNoiseMode (int placement) {}
    void setNoiseLevel (float level) {}
    void setBake (float amount) {}
    void setModulation (float amount) {}
    void process (juce::AudioBuffer<float>& buffer) {}
};
