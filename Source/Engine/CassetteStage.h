#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <emmintrin.h>

#include <array>
#include <utility>

#include "Engine/CassetteFilterChain.h"
#include "Engine/CassetteFilterDesigns.h"
#include "Compressor.h"
#include "Dsp/DecibelGain.h"
#include "Dsp/DspHelpers.h"
#include "Stagger.h"

// One of the four stages of the Cassette mode: bake-scaled input gain, a
// polynomial arctangent saturator, bake-scaled output gain, a parallel
// compressor blend and a bake-driven filter set (rising high-pass, three
// falling low-passes, a low-shelf cut and four peaks).
class CassetteStage
{
public:
    // Input gain in dB per unit of bake; the owner sets it after construction.
    float inputDecibelsPerBake = 0.0f;
    // Output gain in dB per unit of bake; the owner sets it after construction.
    float outputDecibelsPerBake = 0.0f;

    // Sets the compressor's RMS detector on; every filter starts at 44100 Hz.
    CassetteStage();

    // Sets the filters' rates, prepares and configures the compressor and sizes
    // the work buffer. Coefficients follow at the first processed sample.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the filter and compressor state and forgets the cached bake values.
    void reset();

    // Processes channels 0 and 1 in place; bake holds one value per sample.
    void process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake);

    // The filters run over parts of at most this many samples.
    static constexpr int partLength = 128;

    // Takes the filter designs from a table that the stages of one mode share
    // (its owner prepares it for at least partLength samples and has it work
    // out each part's designs ahead with designChanges) instead of working
    // them out alone.
    void shareFilterDesigns (CassetteFilterDesigns& shared) noexcept { designs = &shared; }

private:
    void applyGainsAndSaturation (float* const* channels, const float* bakeValues, int numSamples) noexcept;
    void blendCompressed (float* const* channels, const float* bakeValues, int numSamples);
    void applyFilters (float* const* channels, const float* bakeValues, int numSamples) noexcept;
    template <size_t place, bool uniform>
    void runFilter (__m128* carried, const float* left, const float* right, int i) noexcept;
    template <bool uniform, size_t... fromLast>
    void runFiltersOfStep (std::index_sequence<fromLast...>, __m128* carried, const float* left, const float* right, int t,
                           int numSamples) noexcept;
    template <bool uniform>
    void runStaggeredFilters (float* left, float* right, int numSamples) noexcept;
    template <bool uniform>
    void runFullSteps (__m128* carried, float* left, float* right, int from, int to) noexcept;
    // The pair coefficients of the filter at a place for the sample it works
    // on at staggered step t (see Stagger).
    template <size_t place, bool uniform>
    const auto& pairsAt (int t) const noexcept
    {
        return std::get<place> (designsOfSample[uniform ? 0 : (size_t) Harmolant::Stagger::sampleOf ((int) place, t)]->pairs);
    }
    void applyFiltersToPart (float* left, float* right, const float* bakeValues, int numSamples) noexcept;
    void captureDesigns() noexcept;
    float attack = 0.06f, release = 1.0f, threshold = -20.0f, knee = 18.0f, ratio = 1.5f, makeupGain = 0.0f;
    Harmolant::Compressor compressor;
    // The high-pass, the three low-passes, the low shelf and the four peaks.
    CassetteFilterChain::Filters filters;
    juce::AudioBuffer<float> workBuffer;
    DspHelpers::PerSampleCache gainBake;
    float inputGain = 1.0f, outputGain = 1.0f;
    DecibelGain inputLevel, outputLevel;
    DspHelpers::PerSampleCache filterBake;

    // The designs the filters run with. Within a call of process they are
    // read from the shared table; between calls the stage keeps its own copy,
    // which the filters also hold.
    CassetteFilterDesigns::Set carriedDesigns = CassetteFilterDesigns::Set();
    const CassetteFilterDesigns::Set* currentDesigns = &carriedDesigns;
    std::array<const CassetteFilterDesigns::Set*, partLength> designsOfSample {};

    CassetteFilterDesigns ownDesigns;
    CassetteFilterDesigns* designs = &ownDesigns;

    JUCE_DECLARE_NON_COPYABLE (CassetteStage)
};
