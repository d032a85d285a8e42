#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <vector>

#include "BiquadFilter.h"
#include "Dsp/ButterworthLowPassFilter.h"
#include "LinearRamp.h"
#include "Dsp/ResonatorBank.h"

// Sample-rate and bit-depth reducer for up to two channels, in place.
//
// The (optionally low-passed) input is sampled on a slower clock whose period
// can be lengthened at random, each sampled value is quantised, and every
// change of the held value enters a ResonatorBank as a band-limited step at
// the fractional time of the clock tick. A second bank per channel rebuilds
// the unreduced input through the same response, and the output crossfades
// between the two in-phase paths. At prepared rates below 44100 Hz the
// crusher passes audio through unchanged.
class BitCrusher
{
public:
    // Defaults: 16 bits (no quantisation), clock 44100 Hz, reduction mix 1,
    // no jitter, pre-filter offset 0, clipping to unity on, jitter source 0,
    // both filters off.
    BitCrusher();

    // Builds the banks and per-channel state for the rate, snaps the ramps
    // (50 ms once prepared) and resets. The block size is not used.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the signal state and forgets the cached derived values; the
    // ramps keep their state.
    void reset();

    // Processes every channel of the buffer (at most the prepared count, and
    // at most two) in place.
    void process (juce::AudioBuffer<float>& buffer);

    // Bit depth in bits; 16 or more turns quantisation off.
    void setBitDepth (float bits, bool immediate);
    // Clock rate in Hz (greater than 0), ramped multiplicatively.
    void setSampleRate (float clockRate, bool immediate);
    // 0 = unreduced path only, 1 = held path only.
    void setReductionMix (float mix, bool immediate);
    // Random lengthening of the hold period; 0 = steady clock.
    void setJitter (float amount, bool immediate);
    // Pre-filter cutoff offset in octaves: cutoff = clock × 2^(offset − 0.24).
    void setPreFilterCutoff (float octaves, bool immediate);
    // Limits quantised values to ±1 when on, ±4 when off.
    void setClipToUnity (bool shouldClip) noexcept { clipToUnity = shouldClip; }
    // 0: one draw per sample from the thread's generator, shared by all
    // channels; 1: a draw per channel and sample from the own generator.
    // Any other value selects 0.
    void setJitterMode (int mode) noexcept;
    // Switches the 12-section pre-filter; a change clears its states.
    void setPreFilterEnabled (bool enabled);
    // Switches the order-20 post filter; a change clears its states.
    void setPostFilterEnabled (bool enabled);

    // Reseeds this crusher's own jitter generator (source 1). Source 0 draws
    // from DspHelpers::threadRandom(), which tests reseed directly.
    void seedRandom (juce::int64 seed) { ownRandom.setSeed (seed); }

    // The number of pre-filter sections.
    static constexpr int preFilterSectionCount = 12;

private:
    // What one sample's channels share: the ramps' values and the constants
    // derived from them.
    struct SampleSettings
    {
        float mix, jitterAmount, bits, quantiserStep;
        float holdPeriod, increment, jitterBound, levelScale;
        float sharedDraw;
    };

    // Stereo audio runs a part of the block at a time: the settings of every
    // sample first, then the pre-filter over the part, then the clock, the
    // quantiser and the banks.
    static constexpr int partLength = 64;

    SampleSettings advanceSettings();
    void updateNormalisedRate (float clock) noexcept;
    void updateCutoffs (float clock, float offset);
    void updateFilters (float clockRate);
    void updateQuantiserStep (float bits) noexcept;
    void updateHoldPeriod() noexcept;
    void copyPreFilterDesign() noexcept;
    void preFilterSamples (float* inputs, int channels) noexcept;
    void prepareSettings (int numSamples);
    void designRetunes (const float* cutoffs, const int* retunedAt, int numRetunes) noexcept;
    void preFilterPart (const float* left, const float* right, int numSamples) noexcept;
    void processStereoPart (float* left, float* right, int numSamples);
    void processSampleBySample (float* const* data, int channels, int numSamples);
    float jitterFactor (const SampleSettings& s) noexcept;
    float quantise (float v, const SampleSettings& s) const noexcept;
    float processChannelSample (size_t channel, float h, float g, const SampleSettings& s) noexcept;
    void processSamplePair (float hLeft, float hRight, float g, const SampleSettings& s, float& left, float& right) noexcept;

    LinearRamp bitDepth, reductionMix, jitter, preFilterOffset;
    MultiplicativeRamp clockRate;

    bool clipToUnity = true;
    int jitterMode = 0;
    bool preFilterEnabled = false;
    bool postFilterEnabled = false;

    int sampleRate = 44100;
    int numChannels = 0;
    float rateScale = 1.0f;
    float cutoffLimit = 21550.0f;

    float normalisedRate = 44100.0f;
    float preFilterFactor = 1.0f;
    float quantiserStep = 2.0f / 65536.0f;
    float lastRateClock = 0.0f, lastFilterClock = 0.0f, lastOffset = 0.0f, lastBitDepth = 0.0f;

    // Hold period, phase increment and jitter bound of the normalised rate
    // they were last worked out for.
    float holdRate = 0.0f, holdPeriod = 1.0f, holdIncrement = 1.0f, holdJitterBound = 2.0f;

    // The post filter is retuned only while it runs; this is the cut-off it
    // takes when it is switched on.
    float pendingPostCutoff = 20000.0f;

    std::vector<Harmolant::TwoPoleLowPassFilter<float>> preFilter;
    // The sections' shared coefficients in the pair form their processing reads.
    Harmolant::BiquadFilter<float>::PairCoefficients preFilterPairCoefficients {};
    // Counts the pre-filter retunings, to tell which samples retuned it.
    unsigned int preFilterRetunes = 0;
    // While a part's settings are worked out, retunings only note their cut-off.
    bool deferPreFilterDesigns = false;
    float deferredCutoff = 0.0f;
    ButterworthLowPassFilter postFilter { 20000.0f };

    std::vector<float> phase, held, previous;
    std::vector<ResonatorBank> heldBanks, unreducedBanks;

    juce::Random ownRandom;

    // Work space of one part: the samples' settings, the pre-filter
    // coefficients each sample runs with (the carried ones, then one entry
    // per retune) and the pre-filtered samples.
    std::array<SampleSettings, partLength> partSettings {};
    std::array<Harmolant::BiquadFilter<float>::PairCoefficients, partLength + 1> partCoefficients {};
    std::array<const Harmolant::BiquadFilter<float>::PairCoefficients*, partLength> partCoefficientsOfSample {};
    std::array<std::array<float, partLength>, 2> partFiltered {};
};
