#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Compressor.h"
#include "Dsp/DspHelpers.h"

#include <vector>

// One of the Reel To Reel mode's four stages: a parallel compressor blend,
// two tone shelves, a sigmoid shaper, a 10 Hz high-pass, the polynomial
// arctangent saturator and a falling output gain, all scaled by the bake
// value of each sample.
class ReelToReelStage
{
    using Pair = Harmolant::StereoPair<float>;

public:
    // Sizes the work buffer and sets the compressor and filters for the sample rate.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the filter and compressor states; the first sample recomputes the shelves and gain.
    void reset();

    // Processes channels 0 and 1 in place; channel 0 of bake holds each sample's bake value.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake);

    // The tone shelves' coefficients and the output gain of one sample.
    struct ToneDesign
    {
        Harmolant::BiquadFilter<double>::Coefficients low;
        Harmolant::BiquadFilter<float>::Coefficients high;
        float gain;
    };

    // The four stages take the same bake values and keep the same tone
    // settings, so one of them can work out the designs for all: if any bake
    // value of the block differs from the one the tone was last worked out
    // for, writes each sample's design (as process would work it out) and
    // returns true; otherwise changes nothing and returns false.
    bool designTone (const float* bakeValues, int numSamples, ToneDesign* designs) noexcept;

    // process with the designs designTone gave for this block's bake values
    // (nullptr: the stage works them out itself).
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake, const ToneDesign* designs);

    // Takes the tone settings the designer holds after designTone.
    void takeToneFrom (const ReelToReelStage& designer) noexcept;

    // The sigmoid shaper blended by b.
    static float shape (float s, float b) noexcept;


    // The stage's output gain for a bake value.
    static float outputGainFor (float b) noexcept;

private:

    // The tone shelves and output gain for a bake value, when it differs from the last.
    void updateTone (float b) noexcept;

    // The sigmoid shaper over the block, both channels in the lanes of a pair
    // (shape in each lane).
    void shapeBlock (float* left, float* right, const float* bakeValues, int numSamples) noexcept;
    // The blend with the compressed copy and the two tone shelves.
    void blendAndTone (float* left, float* right, const float* bakeValues, int numSamples) noexcept;
    void blendAndTone (float* left, float* right, const float* bakeValues, int numSamples, const ToneDesign* designs) noexcept;
    // The 10 Hz high-pass, the saturator and the output gain.
    void highPassSaturateAndGain (float* left, float* right, const float* bakeValues, int numSamples) noexcept;

    juce::AudioBuffer<float> work;
    Harmolant::Compressor compressor;
    Harmolant::TwoPoleHighPassFilter<double> highPass;
    Harmolant::LowShelfFilter<double> toneLowShelf;
    Harmolant::HighShelfFilter<float> toneHighShelf;
    DspHelpers::PerSampleCache cachedBake;
    float outputGain = 1.0f;
    std::vector<float> gainOfSample; // the output gain of each sample of the block
};
