#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Dsp/DspHelpers.h"
#include "Dsp/ModulatedDelayBank.h"
#include "Dsp/StereoWidth.h"

// One of the four stages of the VHS mode: an optional modulated delay bank
// (wow and flutter), two peaks and a high shelf whose gains follow bake, an
// optional narrowing of the stereo image and a bake-driven output gain.
// The settings are written by VhsMode's constructor.
class VhsStage
{
public:
    // The stage runs its delay bank.
    bool delayEnabled = true;
    // Copied into the bank's right-channel inversion at prepare.
    bool invertDelayRight = false;
    // Output gain in dB per unit of bake.
    float gainPerBake = 0.0f;
    // Stereo width reached at a stage bake amount of 1; used only below 1.
    float width = 1.0f;
    // First peak: Hz, Q, dB per unit of bake.
    float peakAFrequency = 656.0f, peakAQ = 0.12f, peakAGainPerBake = 0.0f;
    // Second peak: Hz, Q, dB per unit of bake (runs only above 0.01 dB).
    float peakBFrequency = 656.0f, peakBQ = 0.12f, peakBGainPerBake = 0.0f;
    // High shelf: Hz, Q, dB per unit of bake.
    float shelfFrequency = 9884.0f, shelfQ = 0.5f, shelfGainPerBake = 0.0f;
    // Delay-bank depths in ms per unit of the stage's modulation amount.
    float delayDepth1PerModulation = 2.0f, delayDepth2PerModulation = 1.0f;

    VhsStage() = default;

    // Prepares the filters, the delay bank (when on) and the width; ends in reset.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the filter and delay state and returns the width to 1.
    void reset();

    // Processes channels 0 and 1 in place; bake holds one value per sample.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake);

    // The stage's share of bake; sets only the width.
    void setBakeAmount (float amount) noexcept { bakeAmount = amount; }

    // The stage's share of modulation; sets only the delay depths.
    void setModulationAmount (float amount) noexcept { modulationAmount = amount; }

    // Reseeds the delay bank's generators (seed and seed + 1) for reproducible
    // runs; takes effect from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept;

private:
    float bakeAmount = 0.0f;
    float modulationAmount = 0.0f;
    ModulatedDelayBank delayBank;
    Harmolant::PeakFilter<float> peakA, peakB;
    Harmolant::HighShelfFilter<float> shelf;
    StereoWidth stereoWidth;
    DspHelpers::PerSampleCache lastFilterBake;
    DspHelpers::PerSampleCache lastGainBake;
    float gain = 1.0f;

    void applyFilters (float* left, float* right, const float* bakeValues, int numSamples) noexcept;
    void applyGain (float* left, float* right, const float* bakeValues, int numSamples) noexcept;
};
