#pragma once

#include <vector>

#include "BiquadFilter.h"
#include "Dsp/ExactFloat.h"

// The designs of a CassetteStage's nine filters for a bake value, kept for
// the samples of a block. The four stages of the mode tune their filters from
// the same per-sample bake values, so the first stage to reach a sample works
// its designs out and the others take them over.
class CassetteFilterDesigns
{
public:
    // The nine filters' coefficients in the pair form their processing reads.
    struct PairCoefficients
    {
        Harmolant::BiquadFilter<double>::PairCoefficients highPass;
        Harmolant::BiquadFilter<float>::PairCoefficients lowPass1, lowPass2, lowPass3;
        Harmolant::BiquadFilter<double>::PairCoefficients lowShelf;
        Harmolant::BiquadFilter<float>::PairCoefficients peak1, peak2, peak3, peak4;
    };

    // The nine designs, in the stage's processing order, and their
    // coefficients in pair form.
    struct Set
    {
        Harmolant::BiquadFilter<double>::Design highPass;
        Harmolant::BiquadFilter<float>::Design lowPass1, lowPass2, lowPass3;
        Harmolant::BiquadFilter<double>::Design lowShelf;
        Harmolant::BiquadFilter<float>::Design peak1, peak2, peak3, peak4;
        PairCoefficients pairs;
    };

    // The nine filters of a stage (or of the designer itself), by reference.
    struct Filters
    {
        Harmolant::TwoPoleHighPassFilter<double>& highPass;
        Harmolant::TwoPoleLowPassFilter<float>& lowPass1;
        Harmolant::TwoPoleLowPassFilter<float>& lowPass2;
        Harmolant::TwoPoleLowPassFilter<float>& lowPass3;
        Harmolant::LowShelfFilter<double>& lowShelf;
        Harmolant::PeakFilter<float>& peak1;
        Harmolant::PeakFilter<float>& peak2;
        Harmolant::PeakFilter<float>& peak3;
        Harmolant::PeakFilter<float>& peak4;

        // Sets every filter's sample rate (double precision for the high-pass
        // and the low shelf) and clears its state.
        void prepare (int sampleRate);
        // Clears every filter's state.
        void reset() noexcept;
        // The filters' present designs and their pair form.
        void capture (Set& set) const noexcept;
        // Takes over the designs of a set, keeping the states.
        void take (const Set& set) noexcept;
    };

    // Forgets every design and keeps room for numSamples samples of a block.
    void prepare (int sampleRate, int numSamples);

    // The designs for the bake value of the sample at `index` in its block,
    // worked out unless the last call for that index had the same bake.
    const Set& get (int index, float bake) noexcept
    {
        auto& entry = entryAt (index);

        if (! entry.valid || ! ExactFloat::sameBits (entry.bake, bake))
            designEntry (entry, bake);

        return entry.set;
    }

    // Works out the designs for a bake value afresh.
    void design (float bake, Set& set) noexcept;

    // Works out ahead, four samples side by side, the designs get will be
    // asked for in a part of a block: those of the samples whose bake differs
    // from the sample before (and of the first), unless already held.
    void designChanges (const float* bakeValues, int numSamples) noexcept;

    // design for four bake values, the single-precision filters' coefficients
    // worked out side by side; each set is what design gives for its bake.
    void designFour (const float (&bakes)[4], Set* const (&sets)[4]) noexcept;

private:
    struct Entry
    {
        float bake;
        bool valid;
        Set set;
    };

    // The entry of a sample; the table is prepared for the samples of a part,
    // so the wrap-around is for safety only.
    Entry& entryAt (int index) noexcept
    {
        const auto i = static_cast<size_t> (index);
        return entries[i < entries.size() ? i : i % entries.size()];
    }

    void designEntry (Entry& entry, float bake) noexcept;

    template <typename Filter>
    static void setLowPass (Filter& filter, float frequency, float q) noexcept;
    void designDoublePrecision (float bake, Set& set) noexcept;
    void lowPassFrequencies (float bake, float& f1, float& f2, float& f3) const noexcept;

    Filters filters() noexcept { return { highPass, lowPass1, lowPass2, lowPass3, lowShelf, peak1, peak2, peak3, peak4 }; }

    std::vector<Entry> entries;
    float maxCutoff = 21829.5f;

    Harmolant::TwoPoleHighPassFilter<double> highPass;
    Harmolant::TwoPoleLowPassFilter<float> lowPass1, lowPass2, lowPass3;
    Harmolant::LowShelfFilter<double> lowShelf;
    Harmolant::PeakFilter<float> peak1, peak2, peak3, peak4;
};
