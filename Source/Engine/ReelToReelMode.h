#pragma once

#include <array>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "Dsp/DspHelpers.h"
#include "Dsp/EnvelopeFollower.h"
#include "LinearRamp.h"
#include "Dsp/StereoModulatedDelay.h"
#include "Engine/ModeEngine.h"
#include "Engine/ReelToReelStage.h"

// The "Chicken" character: a key-driven dynamic high shelf, four compressing
// and saturating stages with bake-dependent gains between them, a makeup
// gain, a gain that falls with modulation and the inverted stereo delay
// whose wet mix is the modulation amount.
class ReelToReelMode final : public ModeEngine
{
public:
    // Builds the members; filters at 44100 Hz and caches as after reset.
    ReelToReelMode() = default;

    // Sizes the buffers and prepares every member, then resets.
    void prepare (int sampleRate, int blockSize, int numChannels) override;

    // Clears all signal state; the first sample recomputes every gain.
    void reset() override;

    // Processes channels 0 and 1 in place; blocks never exceed the prepared size.
    void process (juce::AudioBuffer<float>& buffer) override;

    // Bake amount 0..1, ramped over 25 ms.
    void setBake (float amount) override;

    // Modulation amount 0..1: the delay's wet mix and a small level drop.
    void setModulation (float amount) override;

    // Reseeds the delay's generators, for reproducible runs; takes effect from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept override { delay.setRandomSeed (seed); }

    // The gains between the stages for a bake value, linear (for tests).
    struct Gains
    {
        float afterStage0, afterStage1, lowShelfDecibels, makeup;
    };
    static Gains gainsFor (float b) noexcept;

    // The level drop that goes with a modulation amount, linear.
    static float modulationGainFor (float m) noexcept;

    // The dynamic shelf's boost in dB for a bake value and key envelope.
    static float dynamicShelfDecibels (float b, float envelope) noexcept { return (b * 14.5f) * envelope; }

private:
    using Pair = Harmolant::StereoPair<float>;

    // The dynamic shelf over a block, each sample with its boost in dB.
    void runDynamicShelf (float* left, float* right, const float* boosts, int numSamples) noexcept;

    LinearRamp bake;
    float modulation = 0.0f;
    std::array<ReelToReelStage, 4> stages;
    StereoModulatedDelay delay;
    Harmolant::LowShelfFilter<double> lowShelf;
    juce::AudioBuffer<float> bakeBuffer;
    Harmolant::HighShelfFilter<float> dynamicShelf;
    Harmolant::TwoPoleHighPassFilter<double> keyHighPass;
    EnvelopeFollower follower;

    DspHelpers::PerSampleCache gainACache, gainBCache, makeupCache;
    float gainA = 1.0f, gainB = 1.0f, makeupGain = 1.0f, modulationGain = 1.0f;
    DspHelpers::PerSampleCache modulationCache;
    std::vector<ReelToReelStage::ToneDesign> toneDesigns; // the stages' tone for each sample of a block
    std::vector<float> shelfBoosts;                       // the dynamic shelf's gain of each sample of a block
};
