#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "LinearRamp.h"
#include "Dsp/ModulationGenerator.h"

// Wow and flutter: per channel two short delay stages in series, each swept by
// its own LFO between half and all of its depth. No dry signal and no
// feedback: the bank only shifts time. Owners write the public members.
class ModulatedDelayBank
{
public:
    // Drives the first stage.
    ModulationGenerator stage1Lfo;
    // Drives the second stage.
    ModulationGenerator stage2Lfo;
    // First-stage delay line of each channel (channel c uses its channel c).
    std::vector<juce::dsp::DelayLine<float>> stage1Delays;
    // Second-stage delay line of each channel.
    std::vector<juce::dsp::DelayLine<float>> stage2Delays;
    // Whether the first stage runs.
    bool stage1Enabled = true;
    // Whether the second stage runs.
    bool stage2Enabled = true;
    // Channel 1 sweeps the opposite way (1 - w).
    bool invertRight = false;
    // Rate given to prepare.
    float sampleRate = 44100.0f;
    // First-stage LFO rate in Hz (50 ms ramp).
    LinearRamp stage1Rate;
    // First-stage depth in ms (0.5 s ramp).
    LinearRamp stage1Depth;
    // Second-stage LFO rate in Hz (50 ms ramp).
    LinearRamp stage2Rate;
    // Second-stage depth in ms (0.1 s ramp).
    LinearRamp stage2Depth;

    // Allocates one 20 ms delay line per channel and stage, sets the ramp lengths and resets.
    void prepare (double sampleRate, int blockSize, int numChannels);

    // New generator start values, every ramp at its target, delay lines cleared.
    void reset();

    // Processes every channel of the buffer in place (at most the prepared count)
    // with the given generator waveform.
    void process (juce::AudioBuffer<float>& buffer, int waveform);

    // Reseeds the stage generators (seed and seed + 1); takes effect from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept
    {
        stage1Lfo.setRandomSeed (seed);
        stage2Lfo.setRandomSeed (seed + 1);
    }

    // The longest delay a stage may read, in samples.
    int getMaximumDelaySamples() const noexcept { return maximumDelay; }

private:
    // Per-sample sweep positions (0..1) and depths in samples of both stages.
    enum SweepValues { sweep1, depth1, sweep2, depth2, numSweepValues };

    void computeSweeps (int waveform, int numSamples);
    void delayChannel (float* samples, int channel, int numSamples) noexcept;

    int maximumDelay = 882;
    juce::AudioBuffer<float> sweepValues;
};
