#pragma once

#include "FourLanes.h"
#include "Lanes.h"
#include "StereoPair.h"

#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Harmolant
{

/** The formulas of the biquad filter family, each written once as a function
    template of its number type: float, double, StereoPair<float>,
    StereoPair<double> and FourLanes. Every lane of a pair or of four lanes
    does the scalar operations in their order, so a formula gives, lane by
    lane, the bits it gives for a float or a double. The filters, their
    staggered and vector passes and the designs worked out four at a time are
    all built from these.
*/
namespace BiquadMath
{
    using Harmolant::all;
    using Harmolant::Lanes;

    /** Normalised coefficients (a0 is 1). */
    template <typename T>
    struct Coefficients
    {
        T b0, b1, b2, a1, a2;
    };

    /** Coefficients before a0 is divided out. */
    template <typename T>
    struct RawCoefficients
    {
        T b0, b1, b2, a0, a1, a2;
    };

    /** Each coefficient divided by a0. */
    template <typename T>
    inline Coefficients<T> normalised (const RawCoefficients<T>& k) noexcept
    {
        return { k.b0 / k.a0, k.b1 / k.a0, k.b2 / k.a0, k.a1 / k.a0, k.a2 / k.a0 };
    }

    /** The output of one step of a section and its two states after it. */
    template <typename T>
    struct Step
    {
        T y, s1, s2;
    };

    /** One step of the transposed direct form II difference equation: x in,
        the states s1 and s2 before the step, the coefficients k (anything
        with members b0, b1, b2, a1, a2 of type T). */
    template <typename T, typename K>
    inline Step<T> step (T x, const K& k, T s1, T s2) noexcept
    {
        const T y = k.b0 * x + s1;
        return { y, k.b1 * x - k.a1 * y + s2, k.b2 * x - k.a2 * y };
    }

    /** sin w / (2 q), the cookbook's alpha. */
    template <typename T>
    inline T alpha (T sinW, T q) noexcept
    {
        return sinW / (all<T> (2) * q);
    }

    /** The cookbook peaking equaliser: A the amplitude, cosW the cosine of
        the angular frequency. b1 and a1 are the same value. */
    template <typename T>
    inline RawCoefficients<T> peak (T A, T alphaValue, T cosW) noexcept
    {
        const T one = all<T> (1), middle = all<T> (-2) * cosW;
        return { one + alphaValue * A, middle, one - alphaValue * A, one + alphaValue / A, middle, one - alphaValue / A };
    }

    /** The cookbook two-pole low-pass. b0 and b2 are the same value. */
    template <typename T>
    inline RawCoefficients<T> lowPass (T alphaValue, T cosW) noexcept
    {
        const T one = all<T> (1), oneMinusC = one - cosW;
        const T outer = oneMinusC / all<T> (2);
        return { outer, oneMinusC, outer, one + alphaValue, all<T> (-2) * cosW, one - alphaValue };
    }

    /** Whether b1 = (1 - c) / a0 of a low-pass is twice its b0 = (1 - c) / 2 / a0
        exactly in every lane: so while b0 is a normal number (halving is
        exact, and a quotient and its double round alike) and its double is
        finite. */
    inline bool doublesExactly (FourLanes b0) noexcept
    {
        const __m128 magnitude = _mm_and_ps (b0.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        const __m128 normal = _mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::min())),
                                          _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max() / 4.0f)));
        return _mm_movemask_ps (normal) == 0xf;
    }

    /** normalised for the low-pass, with b2 taken as b0 and b1 as twice
        b0: the same numbers wherever b0 doublesExactly (or is 0). */
    template <typename T>
    inline Coefficients<T> normalisedLowPassDoubled (const RawCoefficients<T>& k) noexcept
    {
        const T b0 = k.b0 / k.a0;
        return { b0, b0 + b0, b0, k.a1 / k.a0, k.a2 / k.a0 };
    }

    /** normalised for the low-pass: normalisedLowPassDoubled where that
        gives the same numbers, otherwise with b1 divided out too. */
    template <typename T>
    inline Coefficients<T> normalisedLowPass (const RawCoefficients<T>& k) noexcept
    {
        auto n = normalisedLowPassDoubled (k);
        if (! doublesExactly (n.b0))
            n.b1 = k.b1 / k.a0;
        return n;
    }

    /** The cookbook two-pole high-pass. b0 and b2 are the same value. */
    template <typename T>
    inline RawCoefficients<T> highPass (T alphaValue, T cosW) noexcept
    {
        const T one = all<T> (1), onePlusC = one + cosW;
        const T outer = onePlusC / all<T> (2);
        return { outer, -onePlusC, outer, one + alphaValue, all<T> (-2) * cosW, one - alphaValue };
    }

    /** The cookbook shelves: side +1 for the low shelf, -1 for the high
        shelf (the sign flips are exact). rootA is the square root of A. */
    template <typename T>
    inline RawCoefficients<T> shelf (T A, T rootA, T alphaValue, T cosW, T side) noexcept
    {
        const T one = all<T> (1), two = all<T> (2);
        const T r = two * rootA * alphaValue;
        const T tilt = side * (A - one) * cosW;

        return { A * ((A + one) - tilt + r),
                 two * side * A * ((A - one) - side * (A + one) * cosW),
                 A * ((A + one) - tilt - r),
                 (A + one) + tilt + r,
                 -two * side * ((A - one) + side * (A + one) * cosW),
                 (A + one) + tilt - r };
    }

    // The rational approximations of juce::dsp::FastMathApproximations::sin
    // and ::cos (valid for -pi <= w <= pi): sin w = -w n(w^2) / d(w^2) and
    // cos w = -n(w^2) / d(w^2), each polynomial a cubic in w^2 given by its
    // integer coefficients, lowest first.
    inline constexpr long long fastSinNumerator[] = { -11511339840LL, 1640635920, -52785432, 479249 };
    inline constexpr long long fastSinDenominator[] = { 11511339840LL, 277920720, 3177720, 18361 };
    inline constexpr long long fastCosNumerator[] = { -39251520, 18471600, -1075032, 14615 };
    inline constexpr long long fastCosDenominator[] = { 39251520, 1154160, 16632, 127 };

    /** c0 + x2 (c1 + x2 (c2 + x2 c3)), in the order of the approximations. */
    template <typename T>
    inline T cubic (T x2, T c0, T c1, T c2, T c3) noexcept
    {
        return c0 + x2 * (c1 + x2 * (c2 + x2 * c3));
    }

    /** A cubic of the approximations, its integer coefficients as they
        become numbers of T. */
    template <typename T>
    inline T fastPolynomial (T x2, const long long (&k)[4]) noexcept
    {
        using S = typename Lanes<T>::Scalar;
        return cubic (x2, all<T> ((S) k[0]), all<T> ((S) k[1]), all<T> ((S) k[2]), all<T> ((S) k[3]));
    }

    /** The fast sine and cosine of w. */
    template <typename T>
    inline void fastSinCos (T w, T& sinW, T& cosW) noexcept
    {
        const T x2 = w * w;
        sinW = (-w * fastPolynomial (x2, fastSinNumerator)) / fastPolynomial (x2, fastSinDenominator);
        cosW = -fastPolynomial (x2, fastCosNumerator) / fastPolynomial (x2, fastCosDenominator);
    }

    /** fastSinCos of one float: the four cubics side by side in the lanes of
        one FourLanes (sine and cosine numerators, then denominators), and one
        division for both results. */
    inline void fastSinCos (float w, float& sinW, float& cosW) noexcept
    {
        const auto coefficient = [] (int i)
        {
            return FourLanes (_mm_setr_ps ((float) fastSinNumerator[i], (float) fastCosNumerator[i],
                                           (float) fastSinDenominator[i], (float) fastCosDenominator[i]));
        };
        const FourLanes t = cubic (FourLanes (w * w), coefficient (0), coefficient (1), coefficient (2), coefficient (3));

        // Sine: -w times its numerator; cosine: its numerator negated (times -1).
        const FourLanes quotients = (FourLanes (_mm_setr_ps (-w, -1.0f, 0.0f, 0.0f)) * t) / FourLanes (_mm_movehl_ps (t.v, t.v));
        sinW = _mm_cvtss_f32 (quotients.v);
        cosW = _mm_cvtss_f32 (_mm_shuffle_ps (quotients.v, quotients.v, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    /** How a design works out the sine and cosine of its angle. */
    enum class SinCos
    {
        fastApproximation, // fastSinCos in single precision, the library in double
        library            // std::sin and std::cos
    };

    /** Sine and cosine of w by the given method. */
    template <typename T>
    inline void sinCos (T w, SinCos method, T& sinW, T& cosW) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
        {
            if (method == SinCos::fastApproximation)
            {
                fastSinCos (w, sinW, cosW);
                return;
            }
        }

        sinW = std::sin (w);
        cosW = std::cos (w);
    }

    // 10^(gainDecibels / 40), in double: exp2 (gainDecibels * log2 (10) / 40).
    inline double shelfAmplitude (double gainDecibels) noexcept
    {
        return std::exp2 (gainDecibels * 0.08304820237218406);
    }

    // 10^(gainDecibels / 40) in single precision: the gain scaled in float,
    // widened, times log2 (10) over the same scale times 40, the power of
    // two in double, rounded to float. In double: shelfAmplitude.
    template <typename T>
    inline T scaledAmplitude (T gainDecibels, float scale, double log2TenOverScaleTimesForty) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return (float) std::exp2 ((double) (gainDecibels * scale) * log2TenOverScaleTimesForty);
        else
            return shelfAmplitude (gainDecibels);
    }

    // The amplitude of the peak and the low shelf (a quarter-scaled gain).
    template <typename T>
    inline T amplitude (T gainDecibels) noexcept { return scaledAmplitude (gainDecibels, 0.025f, 3.321928094887362); }

    // The amplitude of the high shelf (a half-scaled gain).
    template <typename T>
    inline T highShelfAmplitude (T gainDecibels) noexcept { return scaledAmplitude (gainDecibels, 0.05f, 1.660964047443681); }
} // namespace BiquadMath

} // namespace Harmolant
