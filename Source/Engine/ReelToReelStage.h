#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Compressor.h"

#include <vector>

// One of the Reel To Reel mode's four stages: a parallel compressor blend,
// two tone shelves, a sigmoid shaper, a 10 Hz high-pass, the polynomial
// arctangent saturator and a falling output gain, all scaled by the bake
// value of each sample.
class ReelToReelStage
{
public:
    // Sizes the work buffer and sets the compressor and filters for the sample rate.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the filter and compressor states; the first sample recomputes the shelves and gain.
    void reset();

    // Processes channels 0 and 1 in place; channel 0 of bake holds each sample's bake value.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake);

    // The sigmoid shaper blended by b.
    static float shape (float s, float b) noexcept;

    // The stage's output gain for a bake value.
    static float outputGainFor (float b) noexcept;

private:
    using Pair = Harmolant::StereoPair<float>;

    // The blend with the compressed copy and the two tone shelves.
    void blendAndTone (float* left, float* right, const float* bakeValues, int numSamples) noexcept;
    // The 10 Hz high-pass, the saturator and the output gain.
    void highPassSaturateAndGain (float* left, float* right, const float* bakeValues, int numSamples) noexcept;

    juce::AudioBuffer<float> work;
    Harmolant::Compressor compressor;
    Harmolant::TwoPoleHighPassFilter<double> highPass;
    Harmolant::LowShelfFilter<double> toneLowShelf;
    Harmolant::HighShelfFilter<float> toneHighShelf;
    float cachedBake = -1.0f;
    float outputGain = 1.0f;
    std::vector<float> gainOfSample; // the output gain of each sample of the block
};
