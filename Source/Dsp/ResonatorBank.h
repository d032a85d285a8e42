#pragma once

#include <emmintrin.h>

#include <array>
#include <complex>
#include <vector>

// A bank of eight complex one-pole terms that models a fixed band-limiting
// filter. A step of height h entered at a fractional time inside the current
// sample is added to every term pre-decayed by that fraction, so a
// sample-and-hold signal can change value between samples without aliasing:
// the held value plus getOutput() is the staircase seen through the filter.
//
// Per sample the owner calls advance(), then addStep() for any step of the
// sample, then getOutput().
class ResonatorBank
{
public:
    static constexpr int numPoles = 8;

    // Builds the sub-sample decay table (tableSteps + 1 rows) and the step
    // coefficients for the given sample rate; all states start at 0.
    ResonatorBank (float sampleRate, int tableSteps);

    // Moves every term on by one sample.
    void advance() noexcept;

    // Enters a step of the given height that happened `fraction` samples
    // (0 <= fraction < 1) before the current sample.
    void addStep (float height, float fraction) noexcept;

    // Enters a step of the given height at the current sample: the same as
    // addStep (height, 0), from the products worked out at construction.
    void addStepNow (float height) noexcept;

    // A unit step at a fraction, worked out once for the banks of channels
    // whose clocks tick together (banks built for the same rate and table).
    using Lanes = std::array<float, 2 * numPoles>;
    struct UnitStep
    {
        alignas (16) Lanes products;
    };

    UnitStep unitStepAt (float fraction) const noexcept;

    // addStep (height, fraction) with the unit step at that fraction.
    void addStep (float height, const UnitStep& step) noexcept { addProducts (height, step.products); }

    // The sum of the real parts of the eight terms.
    float getOutput() const noexcept;

    // Sets every term to 0.
    void clear() noexcept;

private:
    using Row = std::array<std::complex<float>, numPoles>;

    void addProducts (float height, const Lanes& products) noexcept;

    std::array<std::complex<float>, numPoles> states {};
    std::array<std::complex<float>, numPoles> stepCoefficients {};
    int tableSize = 0;
    std::vector<Row> table;

    // The one-sample decay laid out for a complex product on interleaved
    // lanes: real parts duplicated, imaginary parts duplicated with the first
    // of each pair negated.
    alignas (16) Lanes decayReal {};
    alignas (16) Lanes decayImagSigned {};
    // c_k times row 0 as addStep forms it for fraction 0, interleaved.
    alignas (16) Lanes stepAtZero {};
};

inline void ResonatorBank::advance() noexcept
{
    // state_k × decay_k on interleaved lanes (re, im): re × dr + (−im × di)
    // and im × dr + re × di, the terms of the scalar complex product.
    auto* lanes = reinterpret_cast<float*> (states.data());

    for (size_t v = 0; v < 2 * numPoles; v += 4)
    {
        const __m128 s = _mm_loadu_ps (lanes + v);
        const __m128 swapped = _mm_shuffle_ps (s, s, _MM_SHUFFLE (2, 3, 0, 1));
        const __m128 direct = _mm_mul_ps (s, _mm_load_ps (decayReal.data() + v));
        const __m128 crossed = _mm_mul_ps (swapped, _mm_load_ps (decayImagSigned.data() + v));
        _mm_storeu_ps (lanes + v, _mm_add_ps (direct, crossed));
    }
}

inline void ResonatorBank::addStepNow (float height) noexcept
{
    addProducts (height, stepAtZero);
}

inline void ResonatorBank::addProducts (float height, const Lanes& products) noexcept
{
    auto* lanes = reinterpret_cast<float*> (states.data());
    const __m128 h = _mm_set1_ps (height);

    for (size_t v = 0; v < 2 * numPoles; v += 4)
    {
        const __m128 s = _mm_loadu_ps (lanes + v);
        _mm_storeu_ps (lanes + v, _mm_add_ps (s, _mm_mul_ps (h, _mm_loadu_ps (products.data() + v))));
    }
}

inline float ResonatorBank::getOutput() const noexcept
{
    float sum = 0.0f;

    for (const auto& s : states)
        sum += s.real();

    return sum;
}
