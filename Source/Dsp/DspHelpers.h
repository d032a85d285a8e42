#pragma once

#include "Decibels.h"
#include "FourLanes.h"
#include "FusedMultiplyAdd.h"
#include "Lanes.h"
#include "StereoPair.h"

#include <juce_core/juce_core.h>
#include <algorithm>
#include <cmath>

// Small conversions and shapers shared by the modes and their stages.
namespace DspHelpers
{
    using Harmolant::decibelsToGain;
    using Harmolant::fusedMultiplyAdd;

    /** The floor of most levels: -120 dB and below is silence. */
    constexpr float silenceDecibels = -120.0f;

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

    /** The magnitude of a float, or of each lane of a pair or of four lanes. */
    inline float magnitudeOf (float x) noexcept { return std::abs (x); }
    inline Harmolant::StereoPair<float> magnitudeOf (Harmolant::StereoPair<float> x) noexcept { return x.abs(); }

    /** pi / 4 times a sample plus a float, summed in double and rounded once. */
    inline float quarterPiTimesPlus (float sample, float addend) noexcept
    {
        return (float) (0.7853981633974483 * (double) sample + (double) addend);
    }

    /** quarterPiTimesPlus on both lanes of a pair. */
    inline Harmolant::StereoPair<float> quarterPiTimesPlus (Harmolant::StereoPair<float> sample, Harmolant::StereoPair<float> addend) noexcept
    {
        return Harmolant::narrow (Harmolant::StereoPair<double>::both (0.7853981633974483) * Harmolant::widen (sample) + Harmolant::widen (addend));
    }

    inline Harmolant::FourLanes magnitudeOf (Harmolant::FourLanes x) noexcept
    {
        return Harmolant::FourLanes (_mm_and_ps (x.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))));
    }

    /** quarterPiTimesPlus on four lanes, two at a time in double. */
    inline Harmolant::FourLanes quarterPiTimesPlus (Harmolant::FourLanes sample, Harmolant::FourLanes addend) noexcept
    {
        const __m128d quarterPi = _mm_set1_pd (0.7853981633974483);
        const __m128d low = _mm_add_pd (_mm_mul_pd (quarterPi, _mm_cvtps_pd (sample.v)), _mm_cvtps_pd (addend.v));
        const __m128d high = _mm_add_pd (_mm_mul_pd (quarterPi, _mm_cvtps_pd (_mm_movehl_ps (sample.v, sample.v))),
                                         _mm_cvtps_pd (_mm_movehl_ps (addend.v, addend.v)));
        return Harmolant::FourLanes (_mm_movelh_ps (_mm_cvtpd_ps (low), _mm_cvtpd_ps (high)));
    }

    /** Soft saturation by a polynomial approximation of the arctangent: blends a
        sample towards (4 / pi) * atan-like curve by amount (0 leaves it
        unchanged). For a float, or lane by lane for a pair or four lanes. */
    template <typename T>
    inline T arctanSaturate (T sample, T amount) noexcept
    {
        using Harmolant::all;
        const T magnitude = magnitudeOf (sample);
        const T curve = (sample * (all<T> (1.0f) - magnitude)) * (all<T> (0.2447f) + all<T> (0.0663f) * magnitude);
        return sample - amount * (sample - all<T> (1.2732395f) * quarterPiTimesPlus (sample, curve));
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

        /** True when the value is the remembered one (the derived values are current). */
        bool holds (float value) const noexcept { return value == lastValue; }

        /** Remembers a value whose derived values were worked out elsewhere
            (ahead, several samples at a time). */
        void remember (float value) noexcept { lastValue = value; }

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
