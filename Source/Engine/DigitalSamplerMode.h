#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "Dsp/DspHelpers.h"
#include "LinearRamp.h"
#include "Dsp/StereoModulatedDelay.h"
#include "Engine/ModeEngine.h"
#include "Engine/DigitalSamplerStage.h"

// Character mode "Fish": a low-rate 12-bit sampler. A level gain driven by
// bake and modulation, the sampler stage (bit crusher, low-pass pair, gain)
// and a stereo modulated delay whose mix follows modulation.
class DigitalSamplerMode final : public ModeEngine
{
public:
    DigitalSamplerMode() = default;

    // Prepares the stage and the delay and sizes the bake buffer; ends in reset.
    void prepare (int sampleRate, int blockSize, int numChannels) override;

    // Clears all signal state; the ramps stop at their targets.
    void reset() override;

    // Processes channels 0 and 1 in place (at most blockSize samples).
    void process (juce::AudioBuffer<float>& buffer) override;

    // Bake amount, 0 to 1, glided over 25 ms.
    void setBake (float amount) override;

    // Modulation amount, 0 to 1, glided over 25 ms; also the delay's mix.
    void setModulation (float amount) override;

    // Reseeds the crusher (seed) and the delay's generators (seed + 1, seed + 2),
    // for reproducible runs; the generators take it from the next reset.
    void setRandomSeed (juce::int64 seed) noexcept override
    {
        stage.setRandomSeed (seed);
        delay.setRandomSeed (seed + 1);
    }

private:
    DigitalSamplerStage stage;
    StereoModulatedDelay delay;
    juce::AudioBuffer<float> bakeBuffer;
    LinearRamp bakeRamp, modulationRamp;
    DspHelpers::PerSampleCache lastBake;
    DspHelpers::PerSampleCache lastModulation;
    float levelGain = 1.0f;
};
