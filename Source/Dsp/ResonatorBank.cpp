#include "Dsp/ResonatorBank.h"

#include "Dsp/DspHelpers.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

namespace
{
// Poles and residues of the band-limiting response, in hertz. Complex poles
// appear once; taking real parts supplies their conjugates.
struct PoleResidue
{
    float poleReal, poleImag, residueReal, residueImag;
};

constexpr PoleResidue poleResidues[ResonatorBank::numPoles] = {
    { -20.0f,        0.0f,        -0.13806045f,  0.0f },
    { -6297.997f,    0.0f,        10325.399f,    0.0f },
    { -10.0f,        17.320509f,  -0.13756832f,  0.079991914f },
    { -5561.9824f,   7721.564f,   -16453.623f,   -7298.6973f },
    { -3936.7227f,   13650.198f,  7771.0176f,    9555.137f },
    { -2348.14f,     17360.271f,  -825.4285f,    -6790.773f },
    { -1177.5928f,   19350.805f,  -1529.6256f,   2560.1724f },
    { -351.83633f,   20192.238f,  755.2458f,     -310.34326f },
};
} // namespace

ResonatorBank::ResonatorBank (float sampleRate, int tableSteps)
    : tableSize (std::max (tableSteps, 1)),
      table (static_cast<size_t> (tableSize) + 1)
{
    const auto omega = static_cast<float> (6.283185307179586 / static_cast<double> (sampleRate));

    for (int k = 0; k < numPoles; ++k)
    {
        const auto& pr = poleResidues[k];

        for (int i = 0; i <= tableSize; ++i)
        {
            const float t = (static_cast<float> (i) * omega) / static_cast<float> (tableSize);
            table[static_cast<size_t> (i)][static_cast<size_t> (k)] =
                std::exp (std::complex<float> (pr.poleReal * t, pr.poleImag * t));
        }

        stepCoefficients[static_cast<size_t> (k)] = std::complex<float> (pr.residueReal, pr.residueImag)
                                                  / std::complex<float> (pr.poleReal, pr.poleImag);
    }

    const auto& decay = table[static_cast<size_t> (tableSize)];

    for (size_t k = 0; k < numPoles; ++k)
    {
        decayReal[2 * k] = decayReal[2 * k + 1] = decay[k].real();
        decayImagSigned[2 * k] = -decay[k].imag();
        decayImagSigned[2 * k + 1] = decay[k].imag();
    }

    // A step at fraction 0 reads row 0 with an interpolation weight of 0;
    // the products come out of the same arithmetic as in addStep.
    const auto& row0 = table[0];
    const auto& row1 = table[1];

    for (size_t k = 0; k < numPoles; ++k)
    {
        const float tr = std::fma (0.0f, row1[k].real() - row0[k].real(), row0[k].real());
        const float ti = std::fma (0.0f, row1[k].imag() - row0[k].imag(), row0[k].imag());
        const float cr = stepCoefficients[k].real(), ci = stepCoefficients[k].imag();
        stepAtZero[2 * k] = cr * tr - ci * ti;
        stepAtZero[2 * k + 1] = cr * ti + ci * tr;
    }
}

ResonatorBank::UnitStep ResonatorBank::unitStepAt (float fraction) const noexcept
{
    // The position is kept inside the table: a fraction that rounds to 1 (or
    // a late clock tick) uses the last row, the decay over one whole sample,
    // instead of reading past the table.
    float pos = fraction * static_cast<float> (tableSize);

    if (! (pos > 0.0f))
        pos = 0.0f;
    else if (pos > static_cast<float> (tableSize))
        pos = static_cast<float> (tableSize);

    if (pos == 0.0f)
        return { stepAtZero };

    const int i0 = std::min (static_cast<int> (pos), tableSize - 1);
    const float f = pos - static_cast<float> (i0);

    const auto& row0 = table[static_cast<size_t> (i0)];
    const auto& row1 = table[static_cast<size_t> (i0) + 1];
    UnitStep step;

    for (size_t k = 0; k < numPoles; ++k)
    {
        const float tr = DspHelpers::fusedMultiplyAdd (f, row1[k].real() - row0[k].real(), row0[k].real());
        const float ti = DspHelpers::fusedMultiplyAdd (f, row1[k].imag() - row0[k].imag(), row0[k].imag());

        const float cr = stepCoefficients[k].real(), ci = stepCoefficients[k].imag();
        step.products[2 * k] = cr * tr - ci * ti;
        step.products[2 * k + 1] = cr * ti + ci * tr;
    }

    return step;
}

void ResonatorBank::addStep (float height, float fraction) noexcept
{
    addStep (height, unitStepAt (fraction));
}

void ResonatorBank::clear() noexcept
{
    states.fill ({});
}
