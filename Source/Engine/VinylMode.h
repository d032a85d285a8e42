#pragma once

#include <array>

#include <juce_audio_basics/juce_audio_basics.h>

#include "BiquadFilter.h"
#include "LinearRamp.h"
#include "Dsp/DspHelpers.h"
#include "Dsp/ModulatedDelayBank.h"
#include "Dsp/SmoothedGain.h"
#include "Engine/ModeEngine.h"
#include "Engine/VinylStage.h"

// The "Egg" character: four stages swept in turn by bake, an even-order term
// between the third and the fourth, a slow pitch wobble, a fixed 17297 Hz
// low-pass and an output gain that falls with bake.
class VinylMode final : public ModeEngine
{
public:
    // Writes the four stages' settings.
    VinylMode();

    // Prepares every member for the sample rate and block size.
    void prepare (int sampleRate, int blockSize, int numChannels) override;

    // Clears all signal state; ramps stop where they stand.
    void reset() override;

    // Processes channels 0 and 1 of the buffer in place.
    void process (juce::AudioBuffer<float>& buffer) override;

    // Bake amount 0..1, already shaped by the engine; spread over the four stages.
    void setBake (float amount) override;

    // Modulation amount 0..1: the depth of the pitch wobble.
    void setModulation (float amount) override;

    // Reseeds the wobble's generators, for reproducible runs; takes effect from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept override { wobble.setRandomSeed (seed); }

    // The stages, stage 0 first (for tests).
    const VinylStage& getStage (int index) const noexcept { return stages[(size_t) index]; }

    // The modulation amount after its curve (for tests).
    float getModulationAmount() const noexcept { return modulation; }

    // x + (0.5 b) x^2 in each lane, one fused multiply-add. Halving is exact
    // for normal numbers, so (0.5 x^2) b gives the same bits: where a halving
    // drops a bit (a subnormal b or x^2), the product is far below half a
    // unit of x and leaves the sum at x, and where x^2 overflows both give
    // infinity or NaN alike.
    static Harmolant::StereoPair<float> evenOrderTerm (Harmolant::StereoPair<float> x, float b) noexcept
    {
        return DspHelpers::fusedMultiplyAdd (Harmolant::StereoPair<float>::both (0.5f * b), x * x, x);
    }

private:
    float modulation = 0.0f;
    LinearRamp bake;
    std::array<VinylStage, 4> stages;
    SmoothedGain outputGain;
    ModulatedDelayBank wobble;
    Harmolant::TwoPoleLowPassFilter<float> lowPass;
};
