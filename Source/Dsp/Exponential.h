#pragma once

#include "Dsp/DspHelpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace DspHelpers
{
    namespace Detail
    {
        // The doubles nearest to 2^(i/32), i = 0..31, each with i << 47 taken
        // off its bits, so that adding k << 47 for k = i (mod 32) scales it by 2^(k/32).
        inline constexpr uint64_t twoToTheThirtySeconds[32] = {
            0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
            0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
            0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
            0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
            0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
            0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
            0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
            0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540
        };

        // Whether exponentialOfPair may compute in line: only where the C
        // library's single-precision exponential is the one built for fused
        // multiply-adds (it picks that one when the processor has them and
        // AVX2), and only if the two agree on a set of test values when the
        // program starts. Otherwise every exponential is the library's.
        bool pairExponentialMatchesLibrary() noexcept;
        extern const bool pairExponentialInline;

        // The library's exponential of both lanes, kept out of the callers' loops.
        [[gnu::cold, gnu::noinline]] Harmolant::StereoPair<float> exponentialOfPairByLibrary (Harmolant::StereoPair<float> x) noexcept;
    }

    /** The in-line computation of exponentialOfPair (below), whatever the library. */
    inline Harmolant::StereoPair<float> exponentialOfPairInline (Harmolant::StereoPair<float> x) noexcept
    {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
        {
            const __m128i bits = _mm_castps_si128 (x.v);
            const __m128i exponentBits = _mm_and_si128 (_mm_srli_epi32 (bits, 20), _mm_set1_epi32 (0x7ff));
            const int large = _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (exponentBits, _mm_set1_epi32 (0x42a)))) & 3;

            if (large == 0)
            {
                const __m128d xd = _mm_cvtps_pd (x.v);
                const __m128d shift = _mm_set1_pd (0x1.8p52);

                // z = x 32 / ln 2 rounded to an integer k (in the low bits of z), and r = x 32 / ln 2 - k.
                __m128d z = shift;
                asm ("vfmadd231pd %[x], %[s], %[z]" : [z] "+x" (z) : [s] "x" (_mm_set1_pd (0x1.71547652b82fep+5)), [x] "x" (xd));
                const __m128i k = _mm_castpd_si128 (z);
                __m128d r = _mm_sub_pd (z, shift);
                asm ("vfmsub231pd %[x], %[s], %[r]" : [r] "+x" (r) : [s] "x" (_mm_set1_pd (0x1.71547652b82fep+5)), [x] "x" (xd));

                // 2^(k/32): the table entry of k mod 32 with k << 47 added to its bits.
                alignas (16) uint64_t kk[2];
                _mm_store_si128 (reinterpret_cast<__m128i*> (kk), k);
                const __m128i table = _mm_set_epi64x ((long long) Detail::twoToTheThirtySeconds[kk[1] & 31],
                                                      (long long) Detail::twoToTheThirtySeconds[kk[0] & 31]);
                const __m128d scale = _mm_castsi128_pd (_mm_add_epi64 (table, _mm_slli_epi64 (k, 47)));

                // (c0 r + c1) r^2 + (c2 r + 1), times the scale.
                __m128d p = _mm_set1_pd (0x1.ebfce50fac4f3p-13);
                asm ("vfmadd231pd %[r], %[c], %[p]" : [p] "+x" (p) : [c] "x" (_mm_set1_pd (0x1.c6af84b912394p-20)), [r] "x" (r));
                const __m128d r2 = _mm_mul_pd (r, r);
                __m128d q = _mm_set1_pd (1.0);
                asm ("vfmadd231pd %[r], %[c], %[q]" : [q] "+x" (q) : [c] "x" (_mm_set1_pd (0x1.62e42ff0c52d6p-6)), [r] "x" (r));
                asm ("vfmadd231pd %[r2], %[p], %[q]" : [q] "+x" (q) : [p] "x" (p), [r2] "x" (r2));

                return { _mm_cvtpd_ps (_mm_mul_pd (q, scale)) };
            }
        }
#endif
        return Detail::exponentialOfPairByLibrary (x);
    }

    /** std::exp of both lanes of a pair, bit for bit. Where it may (see
        above), it runs in line, both lanes at once, the steps of the C
        library's own single-precision exponential: x / ln 2 split into a
        multiple of 1/32 and a remainder, 2 to the multiple from a table of
        2^(i/32), a cubic in the remainder, all in double precision with the
        library's fused multiply-adds, and one rounding to float. Arguments of
        magnitude 88 or more (and not-a-numbers) go to the library. */
    inline Harmolant::StereoPair<float> exponentialOfPair (Harmolant::StereoPair<float> x) noexcept
    {
        if (Detail::pairExponentialInline)
            return exponentialOfPairInline (x);

        return Detail::exponentialOfPairByLibrary (x);
    }
}
