#pragma once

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

    // The sum of the real parts of the eight terms.
    float getOutput() const noexcept;

    // Sets every term to 0.
    void clear() noexcept;

private:
    using Row = std::array<std::complex<float>, numPoles>;

    std::array<std::complex<float>, numPoles> states {};
    std::array<std::complex<float>, numPoles> stepCoefficients {};
    int tableSize = 0;
    std::vector<Row> table;
};
