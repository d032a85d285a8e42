#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Dsp/BitCrusher.h"
#include "Dsp/DspHelpers.h"

// The sampler stage of the Digital Sampler mode: a 12-bit bit crusher whose
// clock falls from 12019 Hz to 8143 Hz with bake while more of its held signal
// is blended in, then a low-pass pair that closes from 21500 Hz to 15000 Hz
// and a gain of +1 dB per unit of bake.
class DigitalSamplerStage
{
public:
    DigitalSamplerStage() = default;

    // Prepares the crusher (12 bits, clipping at ±4, pre-filter on, jitter
    // 0.33) and the low-pass pair for the rate.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the crusher and the filter states.
    void reset();

    // Keeps the latest bake amount (0 to 1); the crusher follows it once per block.
    void setBake (float amount) noexcept { latestBake = amount; }

    // Reseeds the crusher's own generator, for reproducible runs.
    void setRandomSeed (juce::int64 seed) noexcept { crusher.seedRandom (seed); }

    // Processes channels 0 and 1 in place; bake holds one value per sample.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake);

private:
    float latestBake = 0.0f;
    BitCrusher crusher;
    Harmolant::TwoPoleLowPassFilter<float> lowPass1, lowPass2;
    DspHelpers::PerSampleCache lastCutoff;
    DspHelpers::PerSampleCache lastBake;
    float gain = 1.0f;
    float maxCutoff = 21829.5f;

    // The low-passes' coefficients in the pair form their processing reads.
    Harmolant::BiquadFilter<float>::PairCoefficients lowPass1Pair {}, lowPass2Pair {};

    void retuneLowPasses (float bakeValue) noexcept;
};
