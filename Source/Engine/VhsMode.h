#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Dsp/BitCrusher.h"
#include "Dsp/DspHelpers.h"
#include "LinearRamp.h"
#include "Dsp/ModulationGenerator.h"
#include "Engine/ModeEngine.h"
#include "Engine/VhsStage.h"

// Character mode "Mushroom": worn video tape. Level wobble and flutter driven
// by modulation, four VhsStages with a sample-rate-only bit crusher after the
// first, an even-order drive and a high-pass swept by bake before the last.
class VhsMode final : public ModeEngine
{
public:
    // Builds the members and writes the stage table.
    VhsMode();

    // Prepares every part for the rate; ends in reset.
    void prepare (int sampleRate, int blockSize, int numChannels) override;

    // Clears all signal state; the bake and modulation ramps jump to their targets.
    void reset() override;

    // Processes channels 0 and 1 in place (at most blockSize samples).
    void process (juce::AudioBuffer<float>& buffer) override;

    // Bake amount, 0 to 1, glided over 25 ms; its x^0.8 split sets the stages' widths.
    void setBake (float amount) override;

    // Modulation amount, 0 to 1, glided over one second; its split sets the
    // stages' delay depths.
    void setModulation (float amount) override;

    // Reseeds every generator of the mode and its stages and the crusher's own
    // generator from one seed, for reproducible runs; the generators take it
    // from the next reset. The crusher's jitter draws from the thread's
    // generator (DspHelpers::threadRandom).
    void setRandomSeed (juce::int64 seed) noexcept override;

private:
    static constexpr int numStages = 4;

    // Per-sample values of the generators that run on their own, a block at a time.
    enum FreeRunningValues { wobbleDepthValues, wobbleValues, levelDepthValues, leftLevelValues, rightLevelValues,
                             levelRateValues, levelDepths, levelValues, numFreeRunningValues };

    void applyLevelMovement (float* left, float* right, int numSamples);
    void setCrusherForBlock (float blockBake);
    void applyDriveAndHighPass (float* left, float* right, int numSamples) noexcept;

    VhsStage stages[numStages];
    juce::AudioBuffer<float> bakeBuffer;
    juce::AudioBuffer<float> modulationBuffer;
    LinearRamp wobbleDepth;
    ModulationGenerator wobbleLfo;
    ModulationGenerator wobbleDepthLfo;
    BitCrusher crusher;
    ModulationGenerator levelDepthLfo;
    ModulationGenerator leftLevelLfo;
    ModulationGenerator rightLevelLfo;
    ModulationGenerator levelRateLfo;
    ModulationGenerator levelLfo;
    Harmolant::TwoPoleHighPassFilter<double> highPass;
    LinearRamp bake;
    LinearRamp modulation;
    int sampleRate = 44100;
    DspHelpers::PerSampleCache lastHighPassBake;
    float preFilterCutoffPerBake = 0.5f;
    float driveAmount = 1.0f;
    float crusherRateEnds[2] = { 22000.0f, 16093.0f };
    float crusherMixEnds[2] = { 0.0f, 0.3f };
    juce::AudioBuffer<float> freeRunningValues;
};
