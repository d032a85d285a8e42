#pragma once

#include <cmath>

namespace Harmolant
{
    /** log2 (10) / 20: multiplies decibels into the exponent of two of their gain. */
    constexpr float decibelsToExp2 = 0.1660964f;

    /** 10^(decibels / 20) in single precision, as exp2 (0.1660964 * decibels);
        exactly 0 at floorDecibels and below, and for a level that is not a number. */
    inline float decibelsToGain (float decibels, float floorDecibels) noexcept
    {
        return decibels > floorDecibels ? std::exp2 (decibelsToExp2 * decibels) : 0.0f;
    }
} // namespace Harmolant
