#pragma once

// a * b + c with one rounding, for single floats and stereo pairs.

#include "StereoPair.h"

#include <cmath>

#if defined(__FMA__)
 #include <immintrin.h>
#else
namespace Harmolant::Detail
{
    inline bool processorHasFma() noexcept
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("fma");
    }

    // Whether the processor (and the system) can run the fused multiply-add instruction.
    inline const bool hasFma = processorHasFma();

    // The library's fused multiply-add, kept out of the callers' loops.
    [[gnu::cold, gnu::noinline]] inline float fusedMultiplyAddByLibrary (float a, float b, float c) noexcept
    {
        return std::fma (a, b, c);
    }
}
#endif

namespace Harmolant
{
    /** a * b + c with a single rounding, the same as std::fma, in line
        wherever the processor has the fused instruction. Built for it
        (-mfma), std::fma is that one instruction. Built without (the
        default), the instruction runs when the processor turns out to have
        it, as the C library's fmaf does there, and the library computes it
        elsewhere; in line, it spares the call that makes the compiler spill
        every floating-point register around it. */
    inline float fusedMultiplyAdd (float a, float b, float c) noexcept
    {
#if defined(__FMA__)
        return std::fma (a, b, c);
#else
        if (Detail::hasFma)
        {
            asm ("vfmadd231ss %[b], %[a], %[c]" : [c] "+x" (c) : [a] "x" (a), [b] "x" (b));
            return c;
        }
        return Detail::fusedMultiplyAddByLibrary (a, b, c);
#endif
    }

    /** fusedMultiplyAdd on both lanes of a pair. */
    inline StereoPair<float> fusedMultiplyAdd (StereoPair<float> a, StereoPair<float> b, StereoPair<float> c) noexcept
    {
#if defined(__FMA__)
        return { _mm_fmadd_ps (a.v, b.v, c.v) };
#else
        if (Detail::hasFma)
        {
            asm ("vfmadd231ps %[b], %[a], %[c]" : [c] "+x" (c.v) : [a] "x" (a.v), [b] "x" (b.v));
            return c;
        }
        return StereoPair<float>::of (Detail::fusedMultiplyAddByLibrary (a.left(), b.left(), c.left()),
                                      Detail::fusedMultiplyAddByLibrary (a.right(), b.right(), c.right()));
#endif
    }
} // namespace Harmolant
