#include "Engine/CassetteFilterDesigns.h"

#include <algorithm>
#include <cmath>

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

constexpr float lowPassQs[] = { 1.05f, 0.75f, 0.9f };

constexpr PeakSettings peakSettings[] = { { 454.0f, 0.54f, 1.6f }, { 6642.0f, 2.82f, -9.6f },
                                          { 3490.0f, 0.46f, 4.82f }, { 3764.0f, 0.51f, -1.5f } };
} // namespace

void CassetteFilterDesigns::Filters::prepare (int sampleRate)
{
    const auto rate = static_cast<float> (sampleRate);
    highPass.prepare (static_cast<double> (sampleRate));
    lowShelf.prepare (static_cast<double> (sampleRate));
    for (auto* lowPass : { &lowPass1, &lowPass2, &lowPass3 })
        lowPass->prepare (rate);
    for (auto* peak : { &peak1, &peak2, &peak3, &peak4 })
        peak->prepare (rate);
}

void CassetteFilterDesigns::Filters::reset() noexcept
{
    highPass.reset();
    for (auto* lowPass : { &lowPass1, &lowPass2, &lowPass3 })
        lowPass->reset();
    lowShelf.reset();
    for (auto* peak : { &peak1, &peak2, &peak3, &peak4 })
        peak->reset();
}

void CassetteFilterDesigns::Filters::capture (Set& set) const noexcept
{
    set.highPass = highPass.getDesign();
    set.lowPass1 = lowPass1.getDesign();
    set.lowPass2 = lowPass2.getDesign();
    set.lowPass3 = lowPass3.getDesign();
    set.lowShelf = lowShelf.getDesign();
    set.peak1 = peak1.getDesign();
    set.peak2 = peak2.getDesign();
    set.peak3 = peak3.getDesign();
    set.peak4 = peak4.getDesign();

    auto& pairs = set.pairs;
    pairs.highPass = highPass.getPairCoefficients();
    pairs.lowPass1 = lowPass1.getPairCoefficients();
    pairs.lowPass2 = lowPass2.getPairCoefficients();
    pairs.lowPass3 = lowPass3.getPairCoefficients();
    pairs.lowShelf = lowShelf.getPairCoefficients();
    pairs.peak1 = peak1.getPairCoefficients();
    pairs.peak2 = peak2.getPairCoefficients();
    pairs.peak3 = peak3.getPairCoefficients();
    pairs.peak4 = peak4.getPairCoefficients();
}

void CassetteFilterDesigns::Filters::take (const Set& set) noexcept
{
    highPass.setDesign (set.highPass);
    lowPass1.setDesign (set.lowPass1);
    lowPass2.setDesign (set.lowPass2);
    lowPass3.setDesign (set.lowPass3);
    lowShelf.setDesign (set.lowShelf);
    peak1.setDesign (set.peak1);
    peak2.setDesign (set.peak2);
    peak3.setDesign (set.peak3);
    peak4.setDesign (set.peak4);
}

void CassetteFilterDesigns::prepare (int sampleRate, int numSamples)
{
    const auto rate = static_cast<float> (sampleRate);
    filters().prepare (sampleRate);

    // Keeps the low-passes below Nyquist (stable) at rates under 43.4 kHz;
    // no effect from 44.1 kHz up.
    maxCutoff = 0.495f * rate;

    entries.assign (static_cast<size_t> (std::max (numSamples, 1)), Entry { 0.0f, false, {} });
}

template <typename Filter>
void CassetteFilterDesigns::setLowPass (Filter& filter, float frequency, float q) noexcept
{
    // A low-pass held at its cap keeps its design.
    if (! ExactFloat::sameBits (frequency, filter.getFrequency()) || ! ExactFloat::sameBits (q, filter.getQ()))
        filter.setParameters (frequency, q, 0.0f);
}

void CassetteFilterDesigns::designEntry (Entry& entry, float bake) noexcept
{
    design (bake, entry.set);
    entry.bake = bake;
    entry.valid = true;
}

void CassetteFilterDesigns::designDoublePrecision (float b, Set& set) noexcept
{
    const float highPassFrequency = 20.0f * std::exp2 (2.321928f * b);
    const float highPassQ = 0.79f * (1.0f - b) + 0.71f * b;
    highPass.setParameters (static_cast<double> (highPassFrequency), static_cast<double> (highPassQ), 0.0);
    lowShelf.setParameters (lowShelfFrequency, lowShelfQ, -2.5 * static_cast<double> (b));

    set.highPass = highPass.getDesign();
    set.lowShelf = lowShelf.getDesign();
    set.pairs.highPass = highPass.getPairCoefficients();
    set.pairs.lowShelf = lowShelf.getPairCoefficients();
}

void CassetteFilterDesigns::lowPassFrequencies (float b, float& f1, float& f2, float& f3) const noexcept
{
    const auto& k = lowPassConstants();
    const float logBase = (1.0f - b) * k.top + b * k.bottom;
    const float cap = std::min (lowPassCap, maxCutoff);
    f1 = std::min (cap, std::exp (logBase + k.offset1));
    f2 = std::min (cap, std::exp (logBase));
    f3 = std::min (cap, std::exp (logBase + k.offset3));
}

void CassetteFilterDesigns::design (float b, Set& set) noexcept
{
    float f1, f2, f3;
    lowPassFrequencies (b, f1, f2, f3);
    setLowPass (lowPass1, f1, lowPassQs[0]);
    setLowPass (lowPass2, f2, lowPassQs[1]);
    setLowPass (lowPass3, f3, lowPassQs[2]);

    Harmolant::PeakFilter<float>* peaks[] = { &peak1, &peak2, &peak3, &peak4 };
    for (size_t p = 0; p < std::size (peakSettings); ++p)
        peaks[p]->setParameters (DspHelpers::limitFrequency (peakSettings[p].frequency, peaks[p]->getSampleRate()),
                                 peakSettings[p].q, peakSettings[p].decibelsPerBake * b);

    filters().capture (set);
    designDoublePrecision (b, set);
}

void CassetteFilterDesigns::designFour (const float (&bakes)[4], Set* const (&sets)[4]) noexcept
{
    using Float = Harmolant::BiquadFilter<float>;

    for (size_t j = 0; j < 4; ++j)
        designDoublePrecision (bakes[j], *sets[j]);

    // The low-passes: a filter's design is a function of its cut-off and Q alone.
    float cutoffs[3][4];
    for (size_t j = 0; j < 4; ++j)
        lowPassFrequencies (bakes[j], cutoffs[0][j], cutoffs[1][j], cutoffs[2][j]);

    Harmolant::TwoPoleLowPassFilter<float>* lowPasses[] = { &lowPass1, &lowPass2, &lowPass3 };
    for (size_t f = 0; f < 3; ++f)
    {
        Float::Coefficients c[4];
        lowPasses[f]->coefficientsOfFour (cutoffs[f], lowPassQs[f], c);

        for (size_t j = 0; j < 4; ++j)
        {
            const Float::Design d { cutoffs[f][j], lowPassQs[f], 0.0f, c[j] };
            auto& set = *sets[j];
            (f == 0 ? set.lowPass1 : f == 1 ? set.lowPass2 : set.lowPass3) = d;
            (f == 0 ? set.pairs.lowPass1 : f == 1 ? set.pairs.lowPass2 : set.pairs.lowPass3) = Float::pairCoefficientsOf (c[j]);
        }
    }

    Harmolant::PeakFilter<float>* peaks[] = { &peak1, &peak2, &peak3, &peak4 };
    for (size_t p = 0; p < std::size (peakSettings); ++p)
    {
        const auto& settings = peakSettings[p];
        const float frequency = DspHelpers::limitFrequency (settings.frequency, peaks[p]->getSampleRate());
        float gains[4];
        for (size_t j = 0; j < 4; ++j)
            gains[j] = settings.decibelsPerBake * bakes[j];

        Float::Coefficients c[4];
        peaks[p]->coefficientsForGains (frequency, settings.q, gains, c);

        for (size_t j = 0; j < 4; ++j)
        {
            auto& set = *sets[j];
            Float::Design* designs[] = { &set.peak1, &set.peak2, &set.peak3, &set.peak4 };
            Float::PairCoefficients* pairs[] = { &set.pairs.peak1, &set.pairs.peak2, &set.pairs.peak3, &set.pairs.peak4 };
            *designs[p] = { frequency, settings.q, gains[j], c[j] };
            *pairs[p] = Float::pairCoefficientsOf (c[j]);
        }
    }
}

void CassetteFilterDesigns::designChanges (const float* bakeValues, int numSamples) noexcept
{
    float bakes[4];
    Entry* pending[4];
    size_t count = 0;

    const auto designPending = [&]
    {
        for (size_t j = count; j < 4; ++j)
        {
            bakes[j] = bakes[count - 1];
            pending[j] = pending[count - 1];
        }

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
        if (i > 0 && ExactFloat::sameBits (b, bakeValues[i - 1]))
            continue;

        auto& entry = entryAt (i);
        if (entry.valid && ExactFloat::sameBits (entry.bake, b))
            continue;

        bakes[count] = b;
        pending[count] = &entry;
        if (++count == 4)
            designPending();
    }

    if (count > 0)
        designPending();
}
