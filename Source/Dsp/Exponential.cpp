/*
 * Holds the library fallback for pair exponentials and the start-up check that chooses the in-line
 * path. pairExponentialInline is set once, during static initialisation, from the result of
 * pairExponentialMatchesLibrary.
 */
#include "Dsp/Exponential.h"

namespace DspHelpers::Detail
{
Harmolant::StereoPair<float> exponentialOfPairByLibrary (Harmolant::StereoPair<float> x) noexcept
{
    return Harmolant::StereoPair<float>::of (std::exp (x.left()), std::exp (x.right()));
}

bool pairExponentialMatchesLibrary() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
    __builtin_cpu_init();
    // Without both features the library does not use its fused multiply-add version, so the
    // in-line steps could differ from it.
    if (! (__builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx2")))
        return false;

    // Every 262147th float below 88 in magnitude, and the arguments the
    // shaper meets most: a different library implementation shows here.
    const auto agrees = [] (float a, float b)
    {
        const auto exact = Harmolant::StereoPair<float>::of (std::exp (a), std::exp (b));
        const auto computed = DspHelpers::exponentialOfPairInline (Harmolant::StereoPair<float>::of (a, b));
        const float e[2] = { exact.left(), exact.right() }, c[2] = { computed.left(), computed.right() };
        // Comparing bytes treats signed zeros and NaN payloads as distinct, so agreement means
        // identical bits.
        return std::memcmp (e, c, sizeof (e)) == 0;
    };

    for (uint32_t u = 0; u < 0x42b00000u; u += 262147u)
    {
        float a;
        std::memcpy (&a, &u, sizeof (a));
        // Each value is paired with its negative, so both signs are tested, one in each lane.
        if (! agrees (a, -a))
            return false;
    }

    // This sweep covers left lanes within about 0.3 of zero and right lanes within about 30.
    for (float v = -60.0f; v < 60.0f; v += 0.0371f)
        if (! agrees (-0.005f * v, 0.5f * v))
            return false;

    return true;
#else
    return false;
#endif
}

const bool pairExponentialInline = pairExponentialMatchesLibrary();
}
