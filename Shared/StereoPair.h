#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

#if ! defined(__SSE2__)
 #error "The stereo pair and four-lane types are built on SSE2, which every x86-64 processor has."
#endif
#include <emmintrin.h>

namespace Harmolant
{

/** A left and a right sample side by side in the lanes of one vector register,
    in single or double precision. Each lane does exactly what a scalar of the
    same type would, operation for operation, so a filter run on a pair gives
    the same bits as the filter run on each channel in turn.
*/
template <typename T>
struct StereoPair;

template <>
struct StereoPair<float>
{
    __m128 v; // lanes 0 and 1; lanes 2 and 3 carry nothing of use

    static StereoPair of (float left, float right) noexcept { return { _mm_unpacklo_ps (_mm_set_ss (left), _mm_set_ss (right)) }; }
    static StereoPair both (float x) noexcept { return { _mm_set1_ps (x) }; }
    /** Two consecutive values: p[0] to the left lane, p[1] to the right. */
    static StereoPair load (const float* p) noexcept { return { _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (p)) }; }
    void store (float* p) const noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), v); }
    /** Reads sample i of two channels. */
    static StereoPair at (const float* left, const float* right, int i) noexcept { return { _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)) }; }
    /** Writes the pair to sample i of two channels. */
    void storeAt (float* left, float* right, int i) const noexcept
    {
        _mm_store_ss (left + i, v);
        _mm_store_ss (right + i, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
    }
    float left() const noexcept { return _mm_cvtss_f32 (v); }
    float right() const noexcept { return _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1))); }
    /** The magnitudes, as std::abs gives them (the sign bit cleared). */
    StereoPair abs() const noexcept { return { _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) }; }
    /** The values negated, as unary minus does (the sign bit flipped). */
    StereoPair operator-() const noexcept { return { _mm_xor_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (INT32_MIN))) }; }

    friend StereoPair operator+ (StereoPair a, StereoPair b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
    friend StereoPair operator- (StereoPair a, StereoPair b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
    friend StereoPair operator* (StereoPair a, StereoPair b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
    friend StereoPair operator/ (StereoPair a, StereoPair b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
};

template <>
struct StereoPair<double>
{
    __m128d v;

    static StereoPair of (double left, double right) noexcept { return { _mm_setr_pd (left, right) }; }
    static StereoPair both (double x) noexcept { return { _mm_set1_pd (x) }; }
    static StereoPair load (const double* p) noexcept { return { _mm_loadu_pd (p) }; }
    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }
    double left() const noexcept { return _mm_cvtsd_f64 (v); }
    double right() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    /** The values negated, as unary minus does (the sign bit flipped). */
    StereoPair operator-() const noexcept { return { _mm_xor_pd (v, _mm_set1_pd (-0.0)) }; }

    friend StereoPair operator+ (StereoPair a, StereoPair b) noexcept { return { _mm_add_pd (a.v, b.v) }; }
    friend StereoPair operator- (StereoPair a, StereoPair b) noexcept { return { _mm_sub_pd (a.v, b.v) }; }
    friend StereoPair operator* (StereoPair a, StereoPair b) noexcept { return { _mm_mul_pd (a.v, b.v) }; }
    friend StereoPair operator/ (StereoPair a, StereoPair b) noexcept { return { _mm_div_pd (a.v, b.v) }; }
};

/** Both lanes widened to double. */
inline StereoPair<double> widen (StereoPair<float> x) noexcept { return { _mm_cvtps_pd (x.v) }; }
/** Both lanes rounded to float. */
inline StereoPair<float> narrow (StereoPair<double> x) noexcept { return { _mm_cvtpd_ps (x.v) }; }

} // namespace Harmolant
