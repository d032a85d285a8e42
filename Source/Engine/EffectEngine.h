#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "Dsp/ButterworthLowPassFilter.h"
#include "Dsp/DspHelpers.h"
#include "Dsp/EnvelopeFollower.h"
#include "LinearRamp.h"
#include "Dsp/OnePoleHighPass.h"
#include "Dsp/SmoothedGain.h"
#include "Engine/CassetteMode.h"
#include "Engine/DigitalSamplerMode.h"
#include "Engine/ModeEngine.h"
#include "Engine/NoiseBank.h"
#include "Engine/ReelToReelMode.h"
#include "Engine/VhsMode.h"
#include "Engine/VinylMode.h"
#include "BiquadFilter.h"

#include <array>
#include <cstdint>

/** The signal engine: runs the character mode that "mode" selects, crossfades
    through silence when the mode changes, mixes in the mode's recorded noise
    before or after the cut filters, and runs the smoothed high cut (with a
    small peak at its corner) and low cut over the result.

    The mode index is the index of the "mode" choice; see Mode.
*/
class EffectEngine
{
public:
    /** The five character modes by mode index, each named after the medium it imitates. */
    enum class Mode : uint32_t
    {
        vinyl,          ///< "Egg"
        reelToReel,     ///< "Chicken"
        digitalSampler, ///< "Fish"
        vhs,            ///< "Mushroom"
        cassette        ///< "Pizza"
    };

    /** Number of modes. */
    static constexpr int numModes = 5;

    /** Decodes the noise recordings and sets the high cut to 20000 Hz. */
    EffectEngine();
    ~EffectEngine();

    /** Prepares every part for the sample rate (whole Hz), the largest block
        and the channel count (at least 2), then resets fully. */
    void prepare (int sampleRate, int blockSize, int numChannels);

    /** Clears the noise stage; with full, also the mode engines, the cut
        filters and any crossfade. */
    void reset (bool full);

    /** Asks for a smooth change to another mode: the signal fades out, the
        engine switches at silence and fades the new mode in. */
    void requestMode (int modeIndex);

    /** Switches to a mode at once, restarting it and its noise. */
    void setMode (int modeIndex);

    /** New targets for the high cut and the low cut in Hz; they glide there over 25 ms. */
    void setCutoffs (float highCutHz, float lowCutHz);

    /** Where the noise is mixed: 0 before the cut filters, 1 after them, anything else nowhere. */
    void setNoiseMode (int placement);

    /** The noise level, 0 to 1. */
    void setNoiseLevel (float level);

    /** The "bake" amount, 0 to 1, for the current mode (Vinyl gets it through an S-curve). */
    void setBake (float amount);

    /** The "modulation" amount, 0 to 1, for all five modes. */
    void setModulation (float amount);

    /** Selects the recording and the noise gain of the current mode. */
    void applyModeNoise();

    /** Processes channels 0 and 1 of a block in place. The block holds at
        most the prepared block size. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Adds the current mode's noise, shaped by the block's envelope, to channels 0 and 1. */
    void mixNoise (juce::AudioBuffer<float>& buffer);

    /** Reseeds the random sources of all five modes from one seed (each mode
        its own 100 seeds), for reproducible runs; they take it from the next reset. */
    void setRandomSeed (juce::int64 seed) noexcept;

    /** The S-curve that the Vinyl mode's bake amount passes through. */
    static float vinylBakeCurve (float amount) noexcept;

    /** Highest frequency any filter of the engine is tuned to, as a share of
        the sample rate (see DspHelpers::limitFrequency). */
    static constexpr float maxFrequencyRatio = DspHelpers::maxFrequencyRatio;

    // State, for tests and tools.
    int getMode() const noexcept { return (int) mode; }
    int getPendingMode() const noexcept { return (int) pendingMode; }
    bool isFadingOut() const noexcept { return fadingOut; }
    bool isFadingIn() const noexcept { return fadingIn; }
    int getCrossfadeCounter() const noexcept { return crossfadeCounter; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    int getNoiseMode() const noexcept { return noiseMode; }
    float getNoiseLevel() const noexcept { return noiseLevel; }
    float getCurrentNoiseGain() const noexcept { return currentNoiseGain; }
    const ButterworthLowPassFilter& getHighCutFilter() const noexcept { return highCutFilter; }
    float getHighCutPeakFrequency() const noexcept;
    double getLowCutFrequencyA() const noexcept;
    double getLowCutFrequencyB() const noexcept;
    const LinearRamp& getHighCutSmoother() const noexcept { return highCutSmoother; }
    const LinearRamp& getLowCutSmoother() const noexcept { return lowCutSmoother; }
    NoiseBank& getNoiseBank() noexcept { return noiseBank; }

private:
    /** What the engine does with one mode: its mode engine, the shaping of
        its bake amount, its recording and its noise gain. */
    struct ModeEntry
    {
        ModeEngine& engine;
        float (*bakeCurve) (float amount) noexcept;
        int recording;   // NoiseBank index of the mode's noise
        float noiseGain; // the value of the member holding the mode's noise gain
    };

    /** The entry of a mode. */
    ModeEntry entryOf (Mode m) noexcept;

    /** The modes in the order their engines are declared below: prepare,
        full reset, modulation and seeding address them in this order. */
    static constexpr std::array<Mode, numModes> declarationOrder { Mode::cassette, Mode::digitalSampler, Mode::reelToReel,
                                                                   Mode::vhs, Mode::vinyl };

    /** Whether mode names one of the five modes (it may hold anything below 2^32). */
    bool hasMode() const noexcept { return mode < (uint32_t) numModes; }

    float limitFrequency (float frequency) const noexcept;
    void switchToPendingMode();
    bool applyCrossfade (float* left, float* right, int n);
    void retuneCutFilters();
    void retunePeak (float frequency);
    void retuneLowCut (double frequency);
    void runCutFilters (float* left, float* right, int n);
    void runPeakGliding (float* left, float* right, const float* frequencies, int count);
    void resetCurrentModeEngine();

    uint32_t mode = 0;
    uint32_t pendingMode = 0;
    int noiseMode = 0;

    // In declarationOrder.
    CassetteMode cassetteMode;
    DigitalSamplerMode samplerMode;
    ReelToReelMode reelMode;
    VhsMode vhsMode;
    VinylMode vinylMode;

    ButterworthLowPassFilter highCutFilter { 20000.0f };
    Harmolant::TwoPoleHighPassFilter<double> lowCutFilterA;
    Harmolant::TwoPoleHighPassFilter<double> lowCutFilterB;

    NoiseBank noiseBank;
    juce::AudioBuffer<float> noiseBuffer;
    juce::AudioBuffer<float> keyBuffer;
    SmoothedGain noiseLevelGain;
    EnvelopeFollower noiseFollower;
    Harmolant::LowShelfFilter<float> keyFilter;
    OnePoleHighPass noiseHighPass;
    Harmolant::PeakFilter<float> highCutPeak;

    LinearRamp highCutSmoother { 20000.0f };
    LinearRamp lowCutSmoother { 20.0f };
    LinearRamp peakSmoother { 20000.0f };

    float reelNoiseGain = 1.4962356f;
    float vhsNoiseGain = 1.1885022f;
    float samplerNoiseGain = 0.13335215f;
    float vinylNoiseGain = 0.6683439f;
    float cassetteNoiseGain = 1.8836491f;
    float currentNoiseGain = 0.0f;
    float noiseLevel = 0.0f;

    int crossfadeLength = 0;
    int crossfadeCounter = 0;
    bool fadingOut = false;
    bool fadingIn = false;

    float sampleRate = 44100.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectEngine)
};
