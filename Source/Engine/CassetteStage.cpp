#include "Engine/CassetteStage.h"

#include "Stagger.h"
#include "StereoPair.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "Dsp/DspHelpers.h"

CassetteStage::CassetteStage()
{
    compressor.setRmsDetector (true);
}

void CassetteStage::prepare (int sampleRate, int blockSize, int numChannels)
{
    reset();

    CassetteFilterChain::prepare (filters, sampleRate);

    if (designs == &ownDesigns)
        ownDesigns.prepare (sampleRate, partLength);

    compressor.prepare ({ static_cast<double> (sampleRate), static_cast<juce::uint32> (std::max (blockSize, 0)),
                          static_cast<juce::uint32> (std::max (numChannels, 0)) });
    compressor.setAttack (attack);
    compressor.setRelease (release);
    compressor.setThreshold (threshold);
    compressor.setKnee (knee);
    compressor.setRatio (ratio);
    compressor.setMakeupGain (makeupGain, true);
    compressor.setRmsDetector (true);

    workBuffer.setSize (numChannels, blockSize, false, false, false);
    workBuffer.clear();
    captureDesigns();
}

void CassetteStage::reset()
{
    CassetteFilterChain::reset (filters);
    compressor.reset();
    workBuffer.clear();
    gainBake.reset();
    filterBake.reset();
    captureDesigns();
}

void CassetteStage::captureDesigns() noexcept
{
    CassetteFilterChain::capture (filters, carriedDesigns);
    currentDesigns = &carriedDesigns;
}

void CassetteStage::applyGainsAndSaturation (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    // The gains in force at a sample: those of its bake, worked out again
    // when the bake changes.
    const auto gainsAt = [this] (float b)
    {
        if (gainBake.needsUpdate (b))
        {
            inputGain = inputLevel.of (b * inputDecibelsPerBake);
            outputGain = outputLevel.of (b * outputDecibelsPerBake);
        }
    };

    int i = 0;

    // Four samples side by side, each lane with its sample's gains and bake.
    for (; i + 4 <= numSamples; i += 4)
    {
        __m128 inputGains, outputGains;

        if (gainBake.holds (bakeValues[i]) && gainBake.holds (bakeValues[i + 1]) && gainBake.holds (bakeValues[i + 2])
            && gainBake.holds (bakeValues[i + 3]))
        {
            inputGains = _mm_set1_ps (inputGain);
            outputGains = _mm_set1_ps (outputGain);
        }
        else
        {
            float in[4], out[4];
            for (int j = 0; j < 4; ++j)
            {
                gainsAt (bakeValues[i + j]);
                in[j] = inputGain;
                out[j] = outputGain;
            }

            inputGains = _mm_setr_ps (in[0], in[1], in[2], in[3]);
            outputGains = _mm_setr_ps (out[0], out[1], out[2], out[3]);
        }

        const __m128 amount = _mm_loadu_ps (bakeValues + i);

        for (int c = 0; c < 2; ++c)
        {
            const __m128 in = _mm_mul_ps (_mm_loadu_ps (channels[c] + i), inputGains);
            _mm_storeu_ps (channels[c] + i, _mm_mul_ps (DspHelpers::arctanSaturate (Harmolant::FourLanes (in), Harmolant::FourLanes (amount)).v, outputGains));
        }
    }

    for (; i < numSamples; ++i)
    {
        const float b = bakeValues[i];
        gainsAt (b);

        for (int c = 0; c < 2; ++c)
        {
            float s = channels[c][i] * inputGain;
            s = DspHelpers::arctanSaturate (s, b);
            channels[c][i] = s * outputGain;
        }
    }
}

void CassetteStage::blendCompressed (float* const* channels, const float* bakeValues, int numSamples)
{
    // The compressor works on a copy, blended in by bake.
    for (int c = 0; c < 2; ++c)
        workBuffer.copyFrom (c, 0, channels[c], numSamples);

    juce::dsp::AudioBlock<float> block (workBuffer);
    auto subBlock = block.getSubBlock (0, static_cast<size_t> (numSamples));
    compressor.process (juce::dsp::ProcessContextReplacing<float> (subBlock));

    for (int c = 0; c < 2; ++c)
    {
        const float* compressed = workBuffer.getReadPointer (c);
        float* samples = channels[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const float b = bakeValues[i];
            const float s = samples[i];
            samples[i] = DspHelpers::fusedMultiplyAdd (compressed[i], b, DspHelpers::fusedMultiplyAdd (-s, b, s));
        }
    }
}

template <size_t place, bool uniform>
inline void CassetteStage::runFilter (__m128* carried, const float* left, const float* right, int i) noexcept
{
    // The filter at `place` filters sample i, taking what the filter before
    // it gave (or the input) and leaving its result for the next. The double
    // filters take the samples widened and give them back rounded. With
    // uniform designs every sample of the part runs with the first's.
    const auto& k = std::get<place> (designsOfSample[uniform ? 0 : (size_t) i]->pairs);
    auto& filter = std::get<place> (filters);
    __m128 in;
    if constexpr (place == 0)
        in = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
    else
        in = carried[place - 1];

    if constexpr (std::is_same_v<CassetteFilterChain::SampleAt<place>, double>)
        carried[place] = _mm_cvtpd_ps (filter.processStereo ({ _mm_cvtps_pd (in) }, k).v);
    else
        carried[place] = filter.processStereo ({ in }, k).v;
}

template <bool uniform, size_t... fromLast>
void CassetteStage::runFiltersOfStep (std::index_sequence<fromLast...>, __m128* carried, const float* left, const float* right,
                                      int t, int numSamples) noexcept
{
    // At a step at which some filter has no sample (see Stagger), from the
    // last filter down, so that each takes what the filter before it gave
    // at the step before.
    constexpr size_t last = CassetteFilterChain::numFilters - 1;
    ((Harmolant::Stagger::works ((int) (last - fromLast), t, numSamples)
          ? runFilter<last - fromLast, uniform> (carried, left, right, Harmolant::Stagger::sampleOf ((int) (last - fromLast), t))
          : void()),
     ...);
}

namespace
{
// Two single-precision filters side by side, each in two lanes (left and
// right): its coefficients and states in the halves of four-lane vectors.
struct TwoFilters
{
    __m128 b0, b1, b2, a1, a2, s1, s2;

    using Filter = Harmolant::BiquadFilter<float>;

    TwoFilters (const Filter::PairCoefficients& first, const Filter::PairCoefficients& second, const Filter& f, const Filter& g) noexcept
        : s1 (_mm_movelh_ps (f.getStatePair (0).v, g.getStatePair (0).v)),
          s2 (_mm_movelh_ps (f.getStatePair (1).v, g.getStatePair (1).v))
    {
        take (first, second);
    }

    // Takes the coefficients of the two filters, keeping the states.
    void take (const Filter::PairCoefficients& first, const Filter::PairCoefficients& second) noexcept
    {
        b0 = _mm_movelh_ps (first.b0.v, second.b0.v);
        b1 = _mm_movelh_ps (first.b1.v, second.b1.v);
        b2 = _mm_movelh_ps (first.b2.v, second.b2.v);
        a1 = _mm_movelh_ps (first.a1.v, second.a1.v);
        a2 = _mm_movelh_ps (first.a2.v, second.a2.v);
    }

    // Each lane the steps of processSample, on the inputs of the two filters.
    __m128 process (__m128 first, __m128 second) noexcept
    {
        using Harmolant::FourLanes;
        const Harmolant::BiquadMath::Coefficients<FourLanes> k { FourLanes (b0), FourLanes (b1), FourLanes (b2), FourLanes (a1), FourLanes (a2) };
        const auto next = Harmolant::BiquadMath::step (FourLanes (_mm_movelh_ps (first, second)), k, FourLanes (s1), FourLanes (s2));
        s1 = next.s1.v;
        s2 = next.s2.v;
        return next.y.v;
    }

    void storeStates (Filter& f, Filter& g) const noexcept
    {
        f.setStatePair (0, { s1 });
        f.setStatePair (1, { s2 });
        g.setStatePair (0, { _mm_movehl_ps (s1, s1) });
        g.setStatePair (1, { _mm_movehl_ps (s2, s2) });
    }
};

namespace FullSteps
{
using namespace CassetteFilterChain;

// How the full steps hold the chain's filters: the double-precision ones
// each on its own, the single-precision ones two to a vector, the last one
// (whose output leaves the chain) on its own.
constexpr size_t doubles[] = { highPass, lowShelf };
constexpr size_t pairs[][2] = { { lowPass1, lowPass2 }, { lowPass3, peak1 }, { peak2, peak3 } };
constexpr size_t single = peak4;

template <size_t... place>
constexpr std::array<bool, numFilters> doublesAt (std::index_sequence<place...>)
{
    return { std::is_same_v<SampleAt<place>, double>... };
}

// Every place of the chain once, in a group that fits its number type: a
// filter added to the list or taken from it does not compile until it has
// its place here, and neither does one whose number type changes.
constexpr bool groupsHoldTheChain()
{
    constexpr auto isDouble = doublesAt (std::make_index_sequence<numFilters>());
    std::array<int, numFilters> count {};
    const auto hold = [&] (size_t place, bool inDoubles)
    {
        if (place >= numFilters || isDouble[place] != inDoubles)
            return false;
        ++count[place];
        return true;
    };

    bool fits = hold (single, false);
    for (auto place : doubles)
        fits = hold (place, true) && fits;
    for (const auto& pair : pairs)
        for (auto place : pair)
            fits = hold (place, false) && fits;

    for (auto n : count)
        fits = fits && n == 1;
    return fits;
}

static_assert (groupsHoldTheChain(), "the full steps hold every filter of the chain once, in a group of its number type");
static_assert (single == numFilters - 1, "the last filter's output leaves the chain");
} // namespace FullSteps
} // namespace

template <bool uniform>
void CassetteStage::runFullSteps (__m128* carried, float* left, float* right, int from, int to) noexcept
{
    // The steps at which every filter has a sample: the filters' states stay
    // in registers, grouped as FullSteps says, and so do the coefficients
    // when one design serves the whole part. Each filter still does exactly
    // its own steps on its own samples with their designs.
    using namespace FullSteps;
    using Pair = Harmolant::StereoPair<float>;
    using Harmolant::Stagger::sampleOf;
    auto& f = filters;
    constexpr size_t high = doubles[0], shelf = doubles[1];
    constexpr size_t pA0 = pairs[0][0], pA1 = pairs[0][1], pB0 = pairs[1][0], pB1 = pairs[1][1], pC0 = pairs[2][0], pC1 = pairs[2][1];

    Harmolant::BiquadFilter<double>::Stereo first (std::get<high> (f)), second (std::get<shelf> (f));
    Harmolant::BiquadFilter<float>::Stereo last (std::get<single> (f));
    TwoFilters pairA (pairsAt<pA0, uniform> (from), pairsAt<pA1, uniform> (from), std::get<pA0> (f), std::get<pA1> (f));
    TwoFilters pairB (pairsAt<pB0, uniform> (from), pairsAt<pB1, uniform> (from), std::get<pB0> (f), std::get<pB1> (f));
    TwoFilters pairC (pairsAt<pC0, uniform> (from), pairsAt<pC1, uniform> (from), std::get<pC0> (f), std::get<pC1> (f));

    __m128 c[numFilters];
    std::copy (carried, carried + numFilters, c);

    // The input of the filter at a place: the chain's input for the first,
    // else what the filter before it gave at the step before.
    const auto inputOf = [&] (size_t place, int t) { return place == 0 ? Pair::at (left, right, sampleOf (0, t)).v : c[place - 1]; };

    for (int t = from; t < to; ++t)
    {
        const auto& kFirst = pairsAt<high, uniform> (t);
        const auto& kSecond = pairsAt<shelf, uniform> (t);
        const auto& kLast = pairsAt<single, uniform> (t);

        if constexpr (! uniform)
        {
            pairA.take (pairsAt<pA0, uniform> (t), pairsAt<pA1, uniform> (t));
            pairB.take (pairsAt<pB0, uniform> (t), pairsAt<pB1, uniform> (t));
            pairC.take (pairsAt<pC0, uniform> (t), pairsAt<pC1, uniform> (t));
        }

        const __m128 outFirst = Harmolant::narrow (first.processWith (Harmolant::widen (Pair { inputOf (high, t) }),
                                                                      kFirst.b0, kFirst.b1, kFirst.b2, kFirst.a1, kFirst.a2)).v;
        const __m128 outA = pairA.process (inputOf (pA0, t), inputOf (pA1, t));
        const __m128 outB = pairB.process (inputOf (pB0, t), inputOf (pB1, t));
        const __m128 outSecond = Harmolant::narrow (second.processWith (Harmolant::widen (Pair { inputOf (shelf, t) }),
                                                                        kSecond.b0, kSecond.b1, kSecond.b2, kSecond.a1, kSecond.a2)).v;
        const __m128 outC = pairC.process (inputOf (pC0, t), inputOf (pC1, t));
        const __m128 outLast = last.processWith (Pair { inputOf (single, t) }, kLast.b0, kLast.b1, kLast.b2, kLast.a1, kLast.a2).v;

        c[high] = outFirst;
        c[pA0] = outA;
        c[pA1] = _mm_movehl_ps (outA, outA);
        c[pB0] = outB;
        c[shelf] = outSecond;
        c[pB1] = _mm_movehl_ps (outB, outB);
        c[pC0] = outC;
        c[pC1] = _mm_movehl_ps (outC, outC);
        c[single] = outLast;

        Pair { outLast }.storeAt (left, right, sampleOf (single, t));
    }

    first.storeState (std::get<high> (f));
    second.storeState (std::get<shelf> (f));
    last.storeState (std::get<single> (f));
    pairA.storeStates (std::get<pA0> (f), std::get<pA1> (f));
    pairB.storeStates (std::get<pB0> (f), std::get<pB1> (f));
    pairC.storeStates (std::get<pC0> (f), std::get<pC1> (f));
    std::copy (c, c + numFilters, carried);
}

template <bool uniform>
void CassetteStage::runStaggeredFilters (float* left, float* right, int numSamples) noexcept
{
    // The nine filters in series, staggered: each still filters its samples
    // in order with their designs, but the filters of one step need not wait
    // for each other. Left and right run in the two lanes.
    using CassetteFilterChain::numFilters;
    constexpr int lastPlace = numFilters - 1;
    __m128 carried[numFilters];
    for (auto& c : carried)
        c = _mm_setzero_ps();

    Harmolant::Stagger::run<numFilters> (
        numSamples,
        [&] (int t)
        {
            runFiltersOfStep<uniform> (std::make_index_sequence<numFilters>(), carried, left, right, t, numSamples);

            if (Harmolant::Stagger::works (lastPlace, t, numSamples))
                Harmolant::StereoPair<float> { carried[lastPlace] }.storeAt (left, right, Harmolant::Stagger::sampleOf (lastPlace, t));
        },
        [&] (int from, int to) { runFullSteps<uniform> (carried, left, right, from, to); });
}

void CassetteStage::applyFiltersToPart (float* left, float* right, const float* bakeValues, int numSamples) noexcept
{
    // The designs each sample runs with: the carried ones until the bake
    // changes, then those the table holds for the sample.
    if (designs == &ownDesigns)
        ownDesigns.designChanges (bakeValues, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];

        if (filterBake.needsUpdate (b))
            currentDesigns = &designs->get (i, b);

        designsOfSample[(size_t) i] = currentDesigns;
    }

    // A sample's designs are those of the sample before it or later ones:
    // the same at both ends means the same throughout.
    if (designsOfSample[0] == designsOfSample[(size_t) numSamples - 1])
        runStaggeredFilters<true> (left, right, numSamples);
    else
        runStaggeredFilters<false> (left, right, numSamples);

    if (currentDesigns != &carriedDesigns)
    {
        carriedDesigns = *currentDesigns;
        currentDesigns = &carriedDesigns;
        CassetteFilterChain::take (filters, carriedDesigns);
    }
}

void CassetteStage::applyFilters (float* const* channels, const float* bakeValues, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += partLength)
        applyFiltersToPart (channels[0] + start, channels[1] + start, bakeValues + start, std::min (partLength, numSamples - start));
}

void CassetteStage::process (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& bake)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 0)
        return;

    const float* bakeValues = bake.getReadPointer (0);
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };

    applyGainsAndSaturation (channels, bakeValues, numSamples);
    blendCompressed (channels, bakeValues, numSamples);
    applyFilters (channels, bakeValues, numSamples);
}
