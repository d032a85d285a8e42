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

} // namespace Harmolant
#endif
