#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Dsp/DecibelGain.h"
#include "Dsp/DspHelpers.h"
#include "Engine/ModeEngine.h"
#include "Engine/CassetteStage.h"
#include "LinearRamp.h"
#include "Dsp/ModulatedDelayBank.h"
#include "Dsp/ModulationGenerator.h"

// Character mode "Pizza": worn cassette tape. A small bake-driven drive, four
// CassetteStages in series, wow and flutter from a modulated delay bank, a
// 474 Hz low shelf lifted with bake, and per channel two 4th-order low-passes
// whose cut-offs jump at random below 21500 Hz as modulation rises.
class CassetteMode final : public ModeEngine
{
public:
    // Gives the stages their input and output gain coefficients.
    CassetteMode();

    // Sets rates and sizes of every part. The engine's reset follows.
    void prepare (int sampleRate, int blockSize, int numChannels) override;

    // Clears all signal state and the caches; a bake glide stops where it is.
    void reset() override;

    // Processes channels 0 and 1 in place (at most blockSize samples).
    void process (juce::AudioBuffer<float>& buffer) override;

    // Bake amount, 0 to 1, glided over 25 ms.
    void setBake (float amount) override;

    // Modulation amount, 0 to 1; the mode uses amount^0.85.
    void setModulation (float amount) override;

    // Reseeds the sweep and delay generators from one seed, for reproducible
    // runs; takes effect from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept override;

private:
    static constexpr int numStages = 4;
    static constexpr int numSweepSections = 8;
    static constexpr int numSweepGenerators = 4;
    // The stages run over parts of the block of at most this many samples,
    // so that their shared filter designs fit one table.
    static constexpr int stageChunk = CassetteStage::partLength;

    void applyDrive (float* left, float* right, int numSamples) noexcept;
    void runStages (juce::AudioBuffer<float>& buffer);
    void applyToneAndSweep (float* left, float* right, int numSamples) noexcept;
    void retuneSweep (int generator, float value);

    CassetteStage stages[numStages];
    LinearRamp bake;
    float modulationAmount = 0.0f;
    juce::AudioBuffer<float> bakeBuffer;
    ModulatedDelayBank delayBank;
    Harmolant::LowShelfFilter<double> toneShelf;
    ModulationGenerator sweepGenerators[numSweepGenerators];
    Harmolant::TwoPoleLowPassFilter<float> sweepSections[numSweepSections];
    DspHelpers::PerSampleCache driveBake;
    float driveGain = 1.0f;
    DecibelGain driveLevel;
    DspHelpers::PerSampleCache shelfBake;
    DspHelpers::PerSampleCache lastSweepValues[numSweepGenerators];
    float maxCutoff = 21829.5f;
    CassetteFilterDesigns stageFilterDesigns;
    juce::AudioBuffer<float> sweepValues;
};
