#pragma once

#include "StereoPair.h"

#include <juce_core/juce_core.h>
#include <cmath>

// Small conversions and shapers shared by the modes and their stages.
namespace DspHelpers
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

    /** log2 (10) / 20: multiplies decibels into the exponent of two of their gain. */
    constexpr float decibelsToExp2 = 0.1660964f;

    /** 10^(decibels / 20) in single precision, as exp2 (0.1660964 * decibels);
        exactly 0 at -120 dB and below. */
    inline float decibelsToGain (float decibels) noexcept
    {
        return decibels > -120.0f ? std::exp2 (decibelsToExp2 * decibels) : 0.0f;
    }

    /** fusedMultiplyAdd on both lanes of a pair. */
    inline Harmolant::StereoPair<float> fusedMultiplyAdd (Harmolant::StereoPair<float> a, Harmolant::StereoPair<float> b,
                                                          Harmolant::StereoPair<float> c) noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__FMA__) && defined(__SSE2__)
        if (Detail::hasFma)
        {
            asm ("vfmadd231ps %[b], %[a], %[c]" : [c] "+x" (c.v) : [a] "x" (a.v), [b] "x" (b.v));
            return c;
        }
#endif
        return Harmolant::StereoPair<float>::of (Detail::fusedMultiplyAddByLibrary (a.left(), b.left(), c.left()),
                                                 Detail::fusedMultiplyAddByLibrary (a.right(), b.right(), c.right()));
    }

    /** The share of an amount (0 to 1) that stage k (0 to 3) of four stages in
        series receives: 0 up to k / 4, rising to 1 at (k + 1) / 4. */
    inline float quarterSplit (float amount, int stage) noexcept
    {
        const float share = fusedMultiplyAdd (4.0f, amount, -(float) stage);
        return share <= 0.0f ? 0.0f : (share >= 1.0f ? 1.0f : share);
    }

    /** Soft saturation by a polynomial approximation of the arctangent: blends a
        sample towards (4 / pi) * atan-like curve by amount (0 leaves it unchanged). */
    inline float arctanSaturate (float sample, float amount) noexcept
    {
        const float magnitude = std::abs (sample);
        const float curve = (sample * (1.0f - magnitude)) * (0.2447f + 0.0663f * magnitude);
        const auto shaped = (float) (0.7853981633974483 * (double) sample + (double) curve);
        return sample - amount * (sample - 1.2732395f * shaped);
    }

    /** arctanSaturate on both lanes of a pair, each by its own amount. */
    inline Harmolant::StereoPair<float> arctanSaturate (Harmolant::StereoPair<float> sample, Harmolant::StereoPair<float> amount) noexcept
    {
        using Pair = Harmolant::StereoPair<float>;
        const Pair magnitude = sample.abs();
        const Pair curve = (sample * (Pair::both (1.0f) - magnitude)) * (Pair::both (0.2447f) + Pair::both (0.0663f) * magnitude);
        const Pair shaped = Harmolant::narrow (Harmolant::StereoPair<double>::both (0.7853981633974483) * Harmolant::widen (sample)
                                               + Harmolant::widen (curve));
        return sample - amount * (sample - Pair::both (1.2732395f) * shaped);
    }

    /** Remembers the per-sample value from which gains or coefficients were last
        derived, so they are recomputed only when the value changes exactly.
        After construction and reset() the remembered value is -1, which forces
        a computation at the first sample of any value in normal use. */
    struct PerSampleCache
    {
        /** True (and remembers the value) when it differs from the remembered one. */
        bool needsUpdate (float value) noexcept
        {
            if (value == lastValue)
                return false;

            lastValue = value;
            return true;
        }

        /** Forgets the remembered value. */
        void reset() noexcept { lastValue = -1.0f; }

        float lastValue = -1.0f;
    };

    /** A random source owned by the calling thread, seeded at random on its first
        use in that thread. Tests may reseed it with setSeed(). */
    inline juce::Random& threadRandom() noexcept
    {
        thread_local juce::Random random;
        return random;
    }
}
