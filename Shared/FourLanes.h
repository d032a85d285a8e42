#pragma once

#include <emmintrin.h>

namespace Harmolant
{

/** Four single-precision values side by side in the lanes of one vector
    register, with the arithmetic of a float: a formula written for a float
    gives, in each lane, the bits it gives for that lane's value. A float
    converts to four equal lanes, so constants in such formulas mean what they
    mean for a float. */
struct FourLanes
{
    __m128 v;

    FourLanes() noexcept = default;
    FourLanes (float x) noexcept : v (_mm_set1_ps (x)) {}
    explicit FourLanes (__m128 x) noexcept : v (x) {}

    static FourLanes load (const float* p) noexcept { return FourLanes (_mm_loadu_ps (p)); }
    void store (float* p) const noexcept { _mm_storeu_ps (p, v); }

    friend FourLanes operator+ (FourLanes a, FourLanes b) noexcept { return FourLanes (_mm_add_ps (a.v, b.v)); }
    friend FourLanes operator- (FourLanes a, FourLanes b) noexcept { return FourLanes (_mm_sub_ps (a.v, b.v)); }
    friend FourLanes operator* (FourLanes a, FourLanes b) noexcept { return FourLanes (_mm_mul_ps (a.v, b.v)); }
    friend FourLanes operator/ (FourLanes a, FourLanes b) noexcept { return FourLanes (_mm_div_ps (a.v, b.v)); }
    FourLanes operator-() const noexcept { return FourLanes (_mm_xor_ps (v, _mm_set1_ps (-0.0f))); }
};

/** std::sqrt in each lane. */
inline FourLanes sqrt (FourLanes x) noexcept { return FourLanes (_mm_sqrt_ps (x.v)); }

/** std::min in each lane: b where b < a, else a. */
inline FourLanes min (FourLanes a, FourLanes b) noexcept
{
    const __m128 bIsLess = _mm_cmplt_ps (b.v, a.v);
    return FourLanes (_mm_or_ps (_mm_and_ps (bIsLess, b.v), _mm_andnot_ps (bIsLess, a.v)));
}

/** ifSet in the lanes whose mask bits are set, otherwise elsewhere. */
inline FourLanes select (__m128 mask, FourLanes ifSet, FourLanes otherwise) noexcept
{
    return FourLanes (_mm_or_ps (_mm_and_ps (mask, ifSet.v), _mm_andnot_ps (mask, otherwise.v)));
}

/** A function of a float applied to each lane in turn. */
template <typename Function>
inline FourLanes eachLane (FourLanes x, Function&& function)
{
    // The results go straight into a register: four scalar stores read back
    // as one vector load cannot be forwarded and wait for the stores.
    alignas (16) float values[4];
    _mm_store_ps (values, x.v);
    const float r0 = function (values[0]), r1 = function (values[1]);
    const float r2 = function (values[2]), r3 = function (values[3]);
    return FourLanes (_mm_setr_ps (r0, r1, r2, r3));
}

/** Four float divisors, one per lane, that many numerators are divided by:
    each division is a multiplication by the divisor's reciprocal in double
    precision, rounded to float, which spares the divider. That gives the bits
    of the float division (the correctly rounded quotient) wherever the
    quotient is zero or a normal float: a quotient of two 24-bit numbers is
    either a float or at least 2^-49 of its value away from every midpoint
    between two floats (numerator - midpoint x divisor, when not zero, is at
    least one unit in the last place of that product), while the reciprocal
    and the product, each rounded to double, miss it by less than 2^-52 of
    its value; so both round to the same float. The caller keeps the
    quotients in that range. */
struct FixedDivisors
{
    __m128d lowReciprocals, highReciprocals; // of lanes 0 and 1, of lanes 2 and 3

    explicit FixedDivisors (FourLanes divisors) noexcept
        : lowReciprocals (_mm_div_pd (_mm_set1_pd (1.0), _mm_cvtps_pd (divisors.v))),
          highReciprocals (_mm_div_pd (_mm_set1_pd (1.0), _mm_cvtps_pd (_mm_movehl_ps (divisors.v, divisors.v))))
    {
    }

    /** The numerators divided by the divisors, lane by lane. */
    FourLanes divide (FourLanes numerators) const noexcept
    {
        const __m128 low = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (numerators.v), lowReciprocals));
        const __m128 high = _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (numerators.v, numerators.v)), highReciprocals));
        return FourLanes (_mm_movelh_ps (low, high));
    }

    /** Whether every lane is zero or lies within [2^-100, 2^100] in
        magnitude: divided by divisors within [2^-20, 2^20] it gives a
        quotient that divide() gives exactly. */
    static bool dividesExactly (FourLanes numerators) noexcept
    {
        const __m128 magnitude = _mm_and_ps (numerators.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        const __m128 inRange = _mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (0x1p-100f)), _mm_cmple_ps (magnitude, _mm_set1_ps (0x1p100f)));
        return _mm_movemask_ps (_mm_or_ps (inRange, _mm_cmpeq_ps (magnitude, _mm_setzero_ps()))) == 0xf;
    }

    /** Whether every lane is a divisor within [2^-20, 2^20] in magnitude. */
    static bool isFixedDivisor (FourLanes divisors) noexcept
    {
        const __m128 magnitude = _mm_and_ps (divisors.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
        return _mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (magnitude, _mm_set1_ps (0x1p-20f)), _mm_cmple_ps (magnitude, _mm_set1_ps (0x1p20f)))) == 0xf;
    }
};

} // namespace Harmolant
