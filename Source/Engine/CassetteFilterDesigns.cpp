/*
 * Works out the designs of a Cassette stage's nine filters for bake values and keeps them in a
 * table with one entry per sample of a part. `design` sets every filter of the scratch chain
 * `filters` for one bake and reads the results back into a Set. `designFour` gives the same sets
 * for four bakes, working the single-precision low-passes and peaks out four at a time.
 * `designChanges` scans a part's bake values, collects the entries that need new designs and
 * passes them to `designFour` in fours. `prepare` must run first, since `entryAt` indexes the
 * table it fills.
 */
#include "Engine/CassetteFilterDesigns.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Dsp/DspHelpers.h"
#include "Dsp/ExactFloat.h"

namespace
{
// Natural-log frequencies of the low-pass trio, shared by every stage.
struct LowPassConstants
{
    float top;          // ln 21500
    float bottom;       // ln 3527
    float offset1;      // ln (9481 / 3527)
    float offset3;      // ln (11810 / 3527)
};

// A function-local static, so it is built once on the first call.
const LowPassConstants& lowPassConstants()
{
    static const LowPassConstants constants { 9.975808f, 8.168203f, 0.988842f, 1.208499f };
    return constants;
}

constexpr float lowPassCap = 21500.0f;
constexpr double lowShelfFrequency = 111.0;
constexpr double lowShelfQ = static_cast<double> (0.16f);

struct PeakSettings
{
    float frequency, q, decibelsPerBake;
};

// The Qs of the low-passes and the settings of the peaks, in chain order.
constexpr float lowPassQs[] = { 1.05f, 0.75f, 0.9f };

constexpr PeakSettings peakSettings[] = { { 454.0f, 0.54f, 1.6f }, { 6642.0f, 2.82f, -9.6f },
                                          { 3490.0f, 0.46f, 4.82f }, { 3764.0f, 0.51f, -1.5f } };

static_assert (std::size (lowPassQs) == CassetteFilterChain::numLowPasses);
static_assert (std::size (peakSettings) == CassetteFilterChain::numPeaks);
} // namespace

void CassetteFilterDesigns::prepare (int sampleRate, int numSamples)
{
    const auto rate = static_cast<float> (sampleRate);
    CassetteFilterChain::prepare (filters, sampleRate);

    // Keeps the low-passes below Nyquist (stable) at rates under 43.4 kHz;
    // no effect from 44.1 kHz up.
    maxCutoff = 0.495f * rate;

    // Keeping at least one entry means `entryAt`'s modulo never divides by zero. Every entry
    // starts invalid, so the first `get` for it designs it.
    entries.assign (static_cast<size_t> (std::max (numSamples, 1)), Entry { 0.0f, false, Set() });
}

template <typename Filter>
void CassetteFilterDesigns::setLowPass (Filter& filter, float frequency, float q) noexcept
{
    // A low-pass held at its cap keeps its design.
    if (! ExactFloat::sameBits (frequency, filter.getFrequency()) || ! ExactFloat::sameBits (q, filter.getQ()))
        filter.setParameters (frequency, q, 0.0f);
}

// Marking the entry valid with its bake lets `get` and `designChanges` reuse the set for later
// calls with the same bake.
void CassetteFilterDesigns::designEntry (Entry& entry, float bake) noexcept
{
    design (bake, entry.set);
    entry.bake = bake;
    entry.valid = true;
}

void CassetteFilterDesigns::designDoublePrecision (float b, Set& set) noexcept
{
    using namespace CassetteFilterChain;
    auto& highPassFilter = std::get<highPass> (filters);
    auto& lowShelfFilter = std::get<lowShelf> (filters);

    // At bake 0 the frequency is 20 Hz and the Q is 0.79; at bake 1 the frequency is about 100 Hz
    // and the Q is 0.71.
    const float highPassFrequency = 20.0f * std::exp2 (2.321928f * b);
    const float highPassQ = 0.79f * (1.0f - b) + 0.71f * b;
    highPassFilter.setParameters (static_cast<double> (highPassFrequency), static_cast<double> (highPassQ), 0.0);
    // The third argument is the shelf's gain, -2.5 times the bake: 0 at bake 0 and -2.5 at bake 1.
    lowShelfFilter.setParameters (lowShelfFrequency, lowShelfQ, -2.5 * static_cast<double> (b));

    std::get<highPass> (set.designs) = highPassFilter.getDesign();
    std::get<lowShelf> (set.designs) = lowShelfFilter.getDesign();
    std::get<highPass> (set.pairs) = highPassFilter.getPairCoefficients();
    std::get<lowShelf> (set.pairs) = lowShelfFilter.getPairCoefficients();
}

void CassetteFilterDesigns::lowPassFrequencies (float b, float (&frequencies)[CassetteFilterChain::numLowPasses]) const noexcept
{
    const auto& k = lowPassConstants();
    // This interpolates ln frequency, so the middle cut-off moves geometrically from e^top to
    // e^bottom as b goes from 0 to 1. The other two multiply it by fixed ratios through their log
    // offsets.
    const float logBase = (1.0f - b) * k.top + b * k.bottom;
    // At a 32 kHz rate, `maxCutoff` is 15840, which caps all three. At 48 kHz it is 23760, so the
    // 21500 cap holds.
    const float cap = std::min (lowPassCap, maxCutoff);
    frequencies[0] = std::min (cap, std::exp (logBase + k.offset1));
    frequencies[1] = std::min (cap, std::exp (logBase));
    frequencies[2] = std::min (cap, std::exp (logBase + k.offset3));
}

void CassetteFilterDesigns::design (float b, Set& set) noexcept
{
    using namespace CassetteFilterChain;
    float cutoffs[numLowPasses];
    lowPassFrequencies (b, cutoffs);

    forEachPlace (
        [&] (auto place)
        {
            auto& filter = std::get<place> (filters);

            // The high-pass and low-shelf places fall through both branches here.
            // `designDoublePrecision` sets them after `capture`, so their entries in `set` end up
            // with that call's designs.
            if constexpr (isLowPass (place))
            {
                setLowPass (filter, cutoffs[place - lowPass1], lowPassQs[place - lowPass1]);
            }
            else if constexpr (isPeak (place))
            {
                const auto& settings = peakSettings[place - peak1];
                // The peak's gain scales with bake; for example, the second peak reaches -9.6 at
                // bake 1.
                filter.setParameters (DspHelpers::limitFrequency (settings.frequency, filter.getSampleRate()), settings.q,
                                      settings.decibelsPerBake * b);
            }
        });

    capture (filters, set);
    designDoublePrecision (b, set);
}

void CassetteFilterDesigns::designFour (const float (&bakes)[4], Set* const (&sets)[4]) noexcept
{
    using namespace CassetteFilterChain;
    using Float = Harmolant::BiquadFilter<float>;

    // The double-precision filters are designed one bake at a time, each writing its own set
    // directly.
    for (size_t j = 0; j < 4; ++j)
        designDoublePrecision (bakes[j], *sets[j]);

    // The low-passes: a filter's design is a function of its cut-off and Q alone.
    float cutoffs[numLowPasses][4];
    for (size_t j = 0; j < 4; ++j)
    {
        float frequencies[numLowPasses];
        lowPassFrequencies (bakes[j], frequencies);
        for (size_t f = 0; f < numLowPasses; ++f)
            cutoffs[f][j] = frequencies[f];
    }

    forEachPlace (
        [&] (auto place)
        {
            auto& filter = std::get<place> (filters);
            Float::Coefficients c[4];
            Float::Design designs[4];

            if constexpr (isLowPass (place))
            {
                const float q = lowPassQs[place - lowPass1];
                const auto& frequencies = cutoffs[place - lowPass1];
                filter.coefficientsOfFour (frequencies, q, c);

                for (size_t j = 0; j < 4; ++j)
                    designs[j] = { frequencies[j], q, 0.0f, c[j] };
            }
            else if constexpr (isPeak (place))
            {
                const auto& settings = peakSettings[place - peak1];
                const float frequency = DspHelpers::limitFrequency (settings.frequency, filter.getSampleRate());
                float gains[4];
                for (size_t j = 0; j < 4; ++j)
                    gains[j] = settings.decibelsPerBake * bakes[j];

                filter.coefficientsForGains (frequency, settings.q, gains, c);

                for (size_t j = 0; j < 4; ++j)
                    designs[j] = { frequency, settings.q, gains[j], c[j] };
            }

            // The high-pass and low-shelf places are skipped here, since `designDoublePrecision`
            // already filled them.
            if constexpr (isLowPass (place) || isPeak (place))
                for (size_t j = 0; j < 4; ++j)
                {
                    std::get<place> (sets[j]->designs) = designs[j];
                    std::get<place> (sets[j]->pairs) = Float::pairCoefficientsOf (c[j]);
                }
        });
}

void CassetteFilterDesigns::designChanges (const float* bakeValues, int numSamples) noexcept
{
    float bakes[4];
    Entry* pending[4];
    size_t count = 0;

    const auto designPending = [&]
    {
        // Unused lanes repeat the last bake and entry. With count 1, all four lanes design the
        // same entry; only the first count entries are then marked valid.
        for (size_t j = count; j < 4; ++j)
        {
            bakes[j] = bakes[count - 1];
            pending[j] = pending[count - 1];
        }

        // These pointers are taken after padding, so each of the four refers to a real entry.
        Set* const sets[] = { &pending[0]->set, &pending[1]->set, &pending[2]->set, &pending[3]->set };
        designFour (bakes, sets);

        for (size_t j = 0; j < count; ++j)
        {
            pending[j]->bake = bakes[j];
            pending[j]->valid = true;
        }

        count = 0;
    };

    for (int i = 0; i < numSamples; ++i)
    {
        const float b = bakeValues[i];
        // A sample whose bake equals the one before gets no entry. The stage keeps its
        // predecessor's designs, because its cache only calls `get` on a change.
        if (i > 0 && ExactFloat::sameBits (b, bakeValues[i - 1]))
            continue;

        auto& entry = entryAt (i);
        // The entry may already hold this bake, for example from an earlier stage that read the
        // same bake values.
        if (entry.valid && ExactFloat::sameBits (entry.bake, b))
            continue;

        bakes[count] = b;
        pending[count] = &entry;
        if (++count == 4)
            designPending();
    }

    // Flushes the last one to three pending entries, padded as above.
    if (count > 0)
        designPending();
}
