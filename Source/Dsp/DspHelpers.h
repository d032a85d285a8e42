#pragma once

#include "FusedMultiplyAdd.h"
#include "StereoPair.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>

// Small conversions and shapers shared by the modes and their stages.
namespace DspHelpers
{
    using Harmolant::fusedMultiplyAdd;

    /** log2 (10) / 20: multiplies decibels into the exponent of two of their gain. */
    constexpr float decibelsToExp2 = 0.1660964f;

    /** 10^(decibels / 20) in single precision, as exp2 (0.1660964 * decibels);
        exactly 0 at -120 dB and below. */
    inline float decibelsToGain (float decibels) noexcept
    {
        return decibels > -120.0f ? std::exp2 (decibelsToExp2 * decibels) : 0.0f;
    }

    /** Highest frequency any filter is tuned to, as a share of the sample
        rate: it keeps every section stable at any rate and leaves every
        frequency used at 44100 Hz and above untouched. */
    constexpr float maxFrequencyRatio = 0.495f;

    /** A design frequency kept below Nyquist. Tuned at or above this, the
        sections built on the fast sine and cosine become unstable (from
        about 0.9963 pi) and a peak leaves the range where its formulas hold.
        std::min keeps a NaN a NaN, which the filters ignore. */
    inline float limitFrequency (float frequency, float sampleRate) noexcept
    {
        return std::min (frequency, maxFrequencyRatio * sampleRate);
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
