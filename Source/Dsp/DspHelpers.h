#pragma once

#include "Decibels.h"
#include "FusedMultiplyAdd.h"
#include "StereoPair.h"

#include <juce_core/juce_core.h>
#include <cmath>

// Small conversions and shapers shared by the modes and their stages.
namespace DspHelpers
{
    using Harmolant::decibelsToGain;
    using Harmolant::fusedMultiplyAdd;

    /** The floor of most levels: -120 dB and below is silence. */
    constexpr float silenceDecibels = -120.0f;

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
