#pragma once

#if defined(__SSE2__)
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

} // namespace Harmolant
#endif
