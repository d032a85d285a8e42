#pragma once

#include <type_traits>

#include <emmintrin.h>

namespace Harmolant
{

/** A chain of stages run staggered over a stretch of n samples: at step t
    (0 to n + numStages - 2) stage k works on sample t - k, which stage k - 1
    finished at step t - 1. Every stage still works on its samples in order,
    but the stages of one step no longer wait for each other, so they can
    share vector lanes or run side by side. The last stage finishes sample
    t - (numStages - 1) at step t.
*/
namespace Stagger
{
    /** Steps from a sample's entry into the chain to its exit. */
    constexpr int lag (int numStages) noexcept { return numStages - 1; }

    /** The sample stage k works on at step t. */
    constexpr int sampleOf (int stage, int t) noexcept { return t - stage; }

    /** Whether stage k works at step t on a sample of the stretch. */
    constexpr bool works (int stage, int t, int n) noexcept { return sampleOf (stage, t) >= 0 && sampleOf (stage, t) < n; }

    /** Runs the steps of a stretch in order. partialStep (t) runs a step at
        which some stage has no sample (before numStages - 1 and from n on);
        fullSteps (from, to) runs the steps from to to - 1, at which every
        stage has one, so that they can go without the test. */
    template <int numStages, typename PartialStep, typename FullSteps>
    inline void run (int n, PartialStep&& partialStep, FullSteps&& fullSteps)
    {
        if (n <= 0)
            return;

        constexpr int firstFull = lag (numStages);
        int t = 0;

        for (; t < firstFull; ++t)
            partialStep (t);

        if (t < n)
        {
            fullSteps (t, n);
            t = n;
        }

        for (; t < n + lag (numStages); ++t)
            partialStep (t);
    }

    /** run with one function for both kinds of step: step (t, every) where
        every is std::true_type at the steps at which every stage has a
        sample and std::false_type elsewhere. */
    template <int numStages, typename Step>
    inline void runEachStep (int n, Step&& step)
    {
        run<numStages> (
            n, [&] (int t) { step (t, std::false_type()); },
            [&] (int from, int to)
            {
                for (int t = from; t < to; ++t)
                    step (t, std::true_type());
            });
    }

    /** works for four stages, one per 32-bit lane: all bits set in the lanes
        of the stages that work at step t. */
    inline __m128i worksInLanes (__m128i stages, int t, int n) noexcept
    {
        const __m128i sample = _mm_sub_epi32 (_mm_set1_epi32 (t), stages);
        return _mm_andnot_si128 (_mm_cmplt_epi32 (sample, _mm_setzero_si128()), _mm_cmplt_epi32 (sample, _mm_set1_epi32 (n)));
    }
} // namespace Stagger

} // namespace Harmolant
