#pragma once

#include <vector>

#include "Engine/CassetteFilterChain.h"
#include "Dsp/ExactFloat.h"

// The designs of a CassetteStage's nine filters for a bake value, kept for
// the samples of a block. The four stages of the mode tune their filters from
// the same per-sample bake values, so the first stage to reach a sample works
// its designs out and the others take them over.
class CassetteFilterDesigns
{
public:
    // The nine designs, in the stage's processing order, and their
    // coefficients in pair form.
    using Set = CassetteFilterChain::Set;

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
    void lowPassFrequencies (float bake, float (&frequencies)[CassetteFilterChain::numLowPasses]) const noexcept;

    std::vector<Entry> entries;
    float maxCutoff = 21829.5f;

    CassetteFilterChain::Filters filters;
};
