#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Exact single-precision helpers for code that caches or inlines library
// arithmetic and must give the very same bits.
namespace ExactFloat
{
    /** std::round in single precision (halves away from zero) without the
        library call: the same result for every float. */
    inline float roundHalfAwayFromZero (float x) noexcept
    {
        const float magnitude = std::abs (x);

        // From 2^23 up every float is whole; NaN and infinities go this way too.
        if (! (magnitude < 8388608.0f))
            return std::round (x);

        const float whole = (float) (int) magnitude;
        const float rounded = magnitude - whole >= 0.5f ? whole + 1.0f : whole;
        return std::copysign (rounded, x);
    }

    /** True when two floats have the same bits: a value derived from one is
        the value derived from the other (unlike ==, which equates 0 and -0). */
    inline bool sameBits (float a, float b) noexcept
    {
        std::uint32_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }
}
