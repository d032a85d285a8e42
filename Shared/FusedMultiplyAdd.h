#pragma once

// a * b + c with one rounding, for single floats and stereo pairs.

#include "StereoPair.h"

#include <cmath>

namespace Harmolant
{
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__FMA__)
    namespace Detail
    {
        inline bool processorHasFma() noexcept
        {
            __builtin_cpu_init();
            return __builtin_cpu_supports ("fma");
        }

        // Whether the processor (and the system) can run the fused multiply-add instruction.
        inline const bool hasFma = processorHasFma();
    }
#endif

    namespace Detail
    {
        // The library's fused multiply-add, kept out of the callers' loops.
        [[gnu::cold, gnu::noinline]] inline float fusedMultiplyAddByLibrary (float a, float b, float c) noexcept
        {
            return std::fma (a, b, c);
        }
    }

    /** a * b + c with a single rounding, the same as std::fma. Where the
        processor has the fused instruction it runs inline (it is what the
        C library's fmaf runs there too); elsewhere the library computes it.
        Inline, it spares the call that makes the compiler spill every
        floating-point register around it. */
    inline float fusedMultiplyAdd (float a, float b, float c) noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__FMA__)
        if (Detail::hasFma)
        {
            asm ("vfmadd231ss %[b], %[a], %[c]" : [c] "+x" (c) : [a] "x" (a), [b] "x" (b));
            return c;
        }
#endif
        return Detail::fusedMultiplyAddByLibrary (a, b, c);
    }

    /** fusedMultiplyAdd on both lanes of a pair. */
    inline StereoPair<float> fusedMultiplyAdd (StereoPair<float> a, StereoPair<float> b, StereoPair<float> c) noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__FMA__) && defined(__SSE2__)
        if (Detail::hasFma)
        {
            asm ("vfmadd231ps %[b], %[a], %[c]" : [c] "+x" (c.v) : [a] "x" (a.v), [b] "x" (b.v));
            return c;
        }
#endif
        return StereoPair<float>::of (Detail::fusedMultiplyAddByLibrary (a.left(), b.left(), c.left()),
                                      Detail::fusedMultiplyAddByLibrary (a.right(), b.right(), c.right()));
    }
} // namespace Harmolant
