#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "BiquadFilter.h"
#include "Dsp/DspHelpers.h"
#include "LinearRamp.h"
#include "Dsp/ModulationGenerator.h"

// A chorus-like stereo delay: each side reads its own signal back 10 to 18 ms
// later, swept by a 0.5 Hz sine, raises the copy by 2.25 dB, low-passes it at
// 3750 Hz and adds it to the dry signal in proportion to the mix. A 5000 Hz
// high shelf on the sum cuts the top by 4 dB times the mix. In its inverted
// form both sides sweep together and the right side's copy is negated.
class StereoModulatedDelay
{
public:
    // Settings as constructed: rate 0.5 Hz, depth 8 ms, base delay 10 ms, mix 1.
    StereoModulatedDelay();

    // Sizes the delay lines, sets every rate-dependent value and resets.
    void prepare (double sampleRate, int blockSize, int numChannels);

    // Chooses the inverted form (both sides in phase, right copy negated).
    void setInverted (bool shouldBeInverted) noexcept { inverted = shouldBeInverted; }

    // Clears the signal state; a mix glide under way stops where it stands.
    void reset();

    // Glides the wet amount (0..1) to a new value over 50 ms.
    void setMix (float newMix);

    // Reseeds the two generators (seed and seed + 1); takes effect from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept
    {
        leftLfo.setRandomSeed (seed);
        rightLfo.setRandomSeed (seed + 1);
    }

    // Processes channels 0 and 1 in place; the buffer needs at least two channels.
    void process (juce::AudioBuffer<float>& buffer);

    // The wet gain, 10^(2.25/20).
    static constexpr float wetGain = 1.2956867f;

private:
    ModulationGenerator leftLfo, rightLfo;
    float phase = 0.0f;
    float phaseOffset = 0.25f;
    juce::dsp::DelayLine<float> leftDelay, rightDelay;
    float sampleRate = 44100.0f;
    bool inverted = false;
    DspHelpers::PerSampleCache lastMix { 1.0f };
    float rate = 0.5f;
    float depth = 8.0f;
    float baseDelay = 10.0f;
    LinearRamp mix;
    Harmolant::TwoPoleLowPassFilter<float> wetLowPass;
    Harmolant::HighShelfFilter<float> outputShelf;
    float maximumDelay = 8820.0f;

    // Per-sample mix, LFO phases and LFO values of a part of the block.
    enum SweepValues { mixValues, leftPhases, rightPhases, leftLfoValues, rightLfoValues, numSweepValues };
    juce::AudioBuffer<float> sweepValues;

    // The filters' coefficients in the pair form their processing reads.
    Harmolant::BiquadFilter<float>::PairCoefficients wetLowPassPair {}, outputShelfPair {};

    void computeSweeps (int numSamples) noexcept;
    void processPart (float* left, float* right, int numSamples) noexcept;
};
