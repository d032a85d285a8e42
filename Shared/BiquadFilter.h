#pragma once

#include "BiquadMath.h"
#include "FourLanes.h"
#include "Stagger.h"
#include "StereoPair.h"

#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace Harmolant
{

/** A second-order filter in transposed direct form II with state for two
    channels (0 and 1). Subclasses turn frequency, Q and gain into coefficients;
    they do so at once on every call and keep the filter state, so a filter can
    be retuned while it runs. Before prepare a filter outputs 0. prepare
    designs from the parameters last given, and until any are given from
    frequency 0, Q 1 / sqrt 2 and gain 0 dB: there a low-pass outputs exactly
    0 and every other type passes its input exactly (a cut-off at 0 lets
    nothing through a low-pass and everything through a high-pass; a peak or
    shelf of 0 dB is flat).
*/
template <typename T>
class BiquadFilter
{
public:
    /** The number type the filter works in. */
    using SampleType = T;

    /** The normalised coefficients (a0 is 1). */
    using Coefficients = BiquadMath::Coefficients<T>;

    BiquadFilter() = default;
    virtual ~BiquadFilter() = default;

    /** Stores the parameters and recomputes the coefficients from them and the
        sample rate. The state is kept. Callers keep 0 < frequency <= sampleRate / 2
        and q > 0. */
    virtual void setParameters (T newFrequency, T newQ, T newGainDecibels) = 0;

    /** Stores the sample rate, recomputes the coefficients from the stored
        parameters and clears the state. */
    void prepare (T newSampleRate)
    {
        sampleRate = newSampleRate;
        setParameters (frequency, q, gainDecibels);
        reset();
    }

    /** Clears the state of both channels. */
    void reset() noexcept
    {
        for (auto& s : state)
            s = T (0);
    }

    /** Filters one sample of channel 0 or 1. */
    T processSample (T x, int channel) noexcept
    {
        jassert (channel == 0 || channel == 1);
        T& s1 = state[channel];
        T& s2 = state[2 + channel];
        const auto next = BiquadMath::step (x, Coefficients { b0, b1, b2, a1, a2 }, s1, s2);
        s1 = next.s1;
        s2 = next.s2;
        return next.y;
    }

    /** Filters one sample of each channel at once: the steps of processSample
        on channel 0 and on channel 1, side by side. */
    StereoPair<T> processStereo (StereoPair<T> x) noexcept
    {
        Stereo kernel (*this);
        const auto y = kernel.process (x);
        kernel.storeState (*this);
        return y;
    }

    /** The filter's coefficients and state held in registers, for running both
        channels over a stretch of samples. Construct it from the filter, run
        process per sample pair, and hand the state back with storeState. The
        coefficients are those of construction. */
    class Stereo
    {
        using Pair = StereoPair<T>;

    public:
        /** A kernel of a silent filter, to be assigned one of a filter. */
        Stereo() noexcept
            : b0 (Pair::both (T (0))), b1 (b0), b2 (b0), a1 (b0), a2 (b0), s1 (b0), s2 (b0)
        {
        }

        explicit Stereo (const BiquadFilter& f) noexcept
            : b0 (Pair::both (f.b0)), b1 (Pair::both (f.b1)), b2 (Pair::both (f.b2)),
              a1 (Pair::both (f.a1)), a2 (Pair::both (f.a2)),
              s1 (Pair::load (f.state)), s2 (Pair::load (f.state + 2))
        {
        }

        Pair process (Pair x) noexcept
        {
            return processWith (x, b0, b1, b2, a1, a2);
        }

        /** process with the coefficients given instead of the kernel's own. */
        Pair processWith (Pair x, Pair cb0, Pair cb1, Pair cb2, Pair ca1, Pair ca2) noexcept
        {
            const auto next = BiquadMath::step (x, BiquadMath::Coefficients<Pair> { cb0, cb1, cb2, ca1, ca2 }, s1, s2);
            s1 = next.s1;
            s2 = next.s2;
            return next.y;
        }

        /** Takes the filter's present coefficients, keeping the state held here. */
        void loadCoefficients (const BiquadFilter& f) noexcept
        {
            b0 = Pair::both (f.b0);
            b1 = Pair::both (f.b1);
            b2 = Pair::both (f.b2);
            a1 = Pair::both (f.a1);
            a2 = Pair::both (f.a2);
        }

        void storeState (BiquadFilter& f) const noexcept
        {
            s1.store (f.state);
            s2.store (f.state + 2);
        }

    private:
        Pair b0, b1, b2, a1, a2, s1, s2;
    };

    /** Single-precision sections in series over both channels, run over a
        stretch of samples with the coefficients standing still. The sections
        are staggered (see Stagger): at each step section k works on the
        sample that section k - 1 finished the step before, so no section
        waits for another and two sections share a vector (left and right of
        each in its lanes). Each lane does exactly what processSample does
        for its section and channel, so the output is that of the sections
        run one after the other. */
    template <size_t numSections>
    class Staggered
    {
        static_assert (std::is_same_v<T, float>, "single precision only");
        static constexpr size_t numVectors = (numSections + 1) / 2;

    public:
        /** Takes the sections' coefficients and state, first section first. */
        explicit Staggered (BiquadFilter* const (&sections)[numSections]) noexcept
        {
            alignas (16) float c[5][numVectors * 4] = {};
            alignas (16) float state1[numVectors * 4] = {}, state2[numVectors * 4] = {};

            for (size_t k = 0; k < numSections; ++k)
            {
                const auto& f = *sections[k];
                for (size_t lane = 2 * k; lane < 2 * k + 2; ++lane)
                {
                    c[0][lane] = f.b0;
                    c[1][lane] = f.b1;
                    c[2][lane] = f.b2;
                    c[3][lane] = f.a1;
                    c[4][lane] = f.a2;
                }
                state1[2 * k] = f.state[0];
                state1[2 * k + 1] = f.state[1];
                state2[2 * k] = f.state[2];
                state2[2 * k + 1] = f.state[3];
            }

            for (size_t m = 0; m < numVectors; ++m)
            {
                coefficients[m] = { FourLanes::load (c[0] + 4 * m), FourLanes::load (c[1] + 4 * m), FourLanes::load (c[2] + 4 * m),
                         FourLanes::load (c[3] + 4 * m), FourLanes::load (c[4] + 4 * m) };
                s1[m] = FourLanes::load (state1 + 4 * m);
                s2[m] = FourLanes::load (state2 + 4 * m);
            }
        }

        /** Filters samples 0 .. n - 1 of both channels in place. */
        void process (float* left, float* right, int n) noexcept
        {
            process (left, right, n, [this] (size_t m, int) -> const BiquadMath::Coefficients<FourLanes>& { return coefficients[m]; });
        }

        /** process with coefficients that may change from sample to sample:
            coefficientsAt (m, t) gives those of vector m at step t, where
            its first section (2m) works on sample t - 2m and its second on
            sample t - 2m - 1; lanes of a sample outside the stretch keep
            their state whatever they are given (finite values keep the work
            quick). With each sample's coefficients the output is that of
            retuning the sections before each sample and running them one
            after the other. */
        template <typename CoefficientsAt>
        void process (float* left, float* right, int n, CoefficientsAt&& coefficientsAt) noexcept
        {
            FourLanes y[numVectors];
            for (auto& v : y)
                v = FourLanes (0.0f);

            constexpr int lag = Stagger::lag ((int) numSections);

            Stagger::runEachStep<(int) numSections> (n, [&] (int t, auto every)
            {
                constexpr bool everySection = decltype (every)::value;
                const __m128 input = everySection || t < n ? _mm_unpacklo_ps (_mm_load_ss (left + t), _mm_load_ss (right + t))
                                                           : _mm_setzero_ps();

                // From the last vector to the first, so that each takes what
                // the one before it gave at the previous step.
                for (size_t m = numVectors; m-- > 0;)
                {
                    const FourLanes x (m == 0 ? _mm_movelh_ps (input, y[0].v) : _mm_shuffle_ps (y[m - 1].v, y[m].v, _MM_SHUFFLE (1, 0, 3, 2)));
                    const auto next = BiquadMath::step (x, coefficientsAt (m, t), s1[m], s2[m]);

                    if constexpr (everySection)
                    {
                        s1[m] = next.s1;
                        s2[m] = next.s2;
                    }
                    else
                    {
                        // Lanes of sections that work at this step (and exist) move on.
                        const __m128i section = _mm_setr_epi32 ((int) (2 * m), (int) (2 * m), (int) (2 * m + 1), (int) (2 * m + 1));
                        const __m128i real = _mm_cmplt_epi32 (section, _mm_set1_epi32 ((int) numSections));
                        const __m128 active = _mm_castsi128_ps (_mm_and_si128 (Stagger::worksInLanes (section, t, n), real));
                        s1[m] = select (active, next.s1, s1[m]);
                        s2[m] = select (active, next.s2, s2[m]);
                    }

                    y[m] = next.y;
                }

                if (everySection || t >= lag)
                {
                    constexpr size_t last = numSections - 1;
                    const __m128 done = last % 2 == 0 ? y[last / 2].v : _mm_movehl_ps (y[last / 2].v, y[last / 2].v);
                    _mm_store_ss (left + t - lag, done);
                    _mm_store_ss (right + t - lag, _mm_shuffle_ps (done, done, _MM_SHUFFLE (1, 1, 1, 1)));
                }
            });
        }

        /** Hands each section its state back. */
        void storeState (BiquadFilter* const (&sections)[numSections]) const noexcept
        {
            alignas (16) float state1[numVectors * 4], state2[numVectors * 4];
            for (size_t m = 0; m < numVectors; ++m)
            {
                s1[m].store (state1 + 4 * m);
                s2[m].store (state2 + 4 * m);
            }

            for (size_t k = 0; k < numSections; ++k)
            {
                auto& f = *sections[k];
                f.state[0] = state1[2 * k];
                f.state[1] = state1[2 * k + 1];
                f.state[2] = state2[2 * k];
                f.state[3] = state2[2 * k + 1];
            }
        }

    private:
        BiquadMath::Coefficients<FourLanes> coefficients[numVectors];
        FourLanes s1[numVectors], s2[numVectors];
    };

    /** Four sets of coefficients side by side, one per lane: of four
        sections, or of one section at four samples. */
    using FourCoefficients = BiquadMath::Coefficients<FourLanes>;

    /** Single-precision sections in series over both channels, retuned as
        often as every sample, run over a stretch of samples. The sections are
        skewed: one channel's sections sit side by side in the lanes of
        vectors, four to a vector, and at each step section k works on the
        sample that section k - 1 finished the step before. The caller works
        out, at each step, the coefficients each section needs for the sample
        it works on. Each lane does exactly what processSample does for its
        section and channel, so with the coefficients of each sample the
        output is that of retuning and running the sections sample by sample. */
    template <size_t numSections>
    class Skewed
    {
        static_assert (std::is_same_v<T, float>, "single precision only");

    public:
        static constexpr size_t numVectors = (numSections + 3) / 4;

        /** Takes the sections' state, first section first. */
        explicit Skewed (BiquadFilter* const (&sections)[numSections]) noexcept
        {
            alignas (16) float values[4][numVectors * 4] = {};
            for (size_t k = 0; k < numSections; ++k)
                for (size_t i = 0; i < 4; ++i)
                    values[i][k] = sections[k]->state[i];

            for (size_t m = 0; m < numVectors; ++m)
            {
                s1[0][m] = _mm_load_ps (values[0] + 4 * m);
                s1[1][m] = _mm_load_ps (values[1] + 4 * m);
                s2[0][m] = _mm_load_ps (values[2] + 4 * m);
                s2[1][m] = _mm_load_ps (values[3] + 4 * m);
            }
        }

        /** Filters samples 0 .. n - 1 of both channels in place. At step t
            (0 to n + numSections - 2) section k works on sample t - k, and
            design (t, std::integral_constant<size_t, m>()) gives the
            coefficients of sections 4m to 4m + 3 for the samples they work on
            at that step. Lanes whose sample lies outside the stretch keep
            their state whatever they are given (finite values keep the work
            quick). Lanes beyond the last section filter its output and are
            never read: give them a stable filter's coefficients. */
        template <typename Design>
        void process (float* left, float* right, int n, Design&& design) noexcept
        {
            processVectors (left, right, n, design, std::make_index_sequence<numVectors>());
        }

        /** Hands each section its state back. */
        void storeState (BiquadFilter* const (&sections)[numSections]) const noexcept
        {
            alignas (16) float values[4][numVectors * 4];
            for (size_t m = 0; m < numVectors; ++m)
            {
                _mm_store_ps (values[0] + 4 * m, s1[0][m]);
                _mm_store_ps (values[1] + 4 * m, s1[1][m]);
                _mm_store_ps (values[2] + 4 * m, s2[0][m]);
                _mm_store_ps (values[3] + 4 * m, s2[1][m]);
            }

            for (size_t k = 0; k < numSections; ++k)
                for (size_t i = 0; i < 4; ++i)
                    sections[k]->state[i] = values[i][k];
        }

    private:
        template <typename Design, size_t... m>
        void processVectors (float* left, float* right, int n, Design& design, std::index_sequence<m...>) noexcept
        {
            if (n <= 0)
                return;

            constexpr int lag = (int) numSections - 1; // steps from a sample's entry to its exit
            __m128 y[2][numVectors] = {};

            // The coefficients of a run of steps are worked out first (they do
            // not depend on the signal), then the run is filtered: the steps
            // at which every section has a sample without masks.
            constexpr int run = 16;
            FourCoefficients coefficients[run][numVectors];

            for (int first = 0; first < n + lag; first += run)
            {
                const int last = std::min (first + run, n + lag);

                for (int t = first; t < last; ++t)
                    ((coefficients[t - first][m] = design (t, std::integral_constant<size_t, m>())), ...);

                const int fullFrom = std::clamp (lag, first, last), fullTo = std::clamp (n, fullFrom, last);
                for (int t = first; t < fullFrom; ++t)
                    filterStep<true> (left, right, n, t, y, coefficients[t - first]);
                for (int t = fullFrom; t < fullTo; ++t)
                    filterStep<false> (left, right, n, t, y, coefficients[t - first]);
                for (int t = fullTo; t < last; ++t)
                    filterStep<true> (left, right, n, t, y, coefficients[t - first]);
            }
        }

        // Step t of a stretch of n samples; masked where some section has no sample.
        template <bool masked>
        inline __attribute__ ((always_inline)) void filterStep (float* left, float* right, int n, int t, __m128 (&y)[2][numVectors],
                                                                const FourCoefficients (&k)[numVectors]) noexcept
        {
            constexpr int lag = (int) numSections - 1;

            for (size_t c = 0; c < 2; ++c)
            {
                const float* const in = c == 0 ? left : right;
                const __m128 input = ! masked || t < n ? _mm_set1_ps (in[t]) : _mm_setzero_ps();

                // From the last vector to the first, so that each takes what the
                // one before it gave at the previous step: section 4v + i takes
                // lane i - 1 of vector v, or lane 3 of vector v - 1 (the input for section 0).
                for (size_t v = numVectors; v-- > 0;)
                {
                    const __m128 before = v == 0 ? input : y[c][v - 1];
                    const __m128 edge = _mm_shuffle_ps (before, y[c][v], _MM_SHUFFLE (0, 0, 3, 3));
                    const __m128 x = _mm_shuffle_ps (edge, y[c][v], _MM_SHUFFLE (2, 1, 2, 0));

                    const auto next = BiquadMath::step (FourLanes (x), k[v], FourLanes (s1[c][v]), FourLanes (s2[c][v]));
                    const __m128 out = next.y.v, next1 = next.s1.v, next2 = next.s2.v;

                    if constexpr (masked)
                    {
                        // Section 4v + i works on sample t - 4v - i only while that is a sample of the stretch.
                        const __m128i section = _mm_add_epi32 (_mm_set1_epi32 ((int) (4 * v)), _mm_setr_epi32 (0, 1, 2, 3));
                        const __m128i inRange = Stagger::worksInLanes (section, t, n);
                        const __m128 active = _mm_castsi128_ps (_mm_and_si128 (inRange, _mm_cmplt_epi32 (section, _mm_set1_epi32 ((int) numSections))));
                        s1[c][v] = _mm_or_ps (_mm_and_ps (active, next1), _mm_andnot_ps (active, s1[c][v]));
                        s2[c][v] = _mm_or_ps (_mm_and_ps (active, next2), _mm_andnot_ps (active, s2[c][v]));
                    }
                    else
                    {
                        s1[c][v] = next1;
                        s2[c][v] = next2;
                    }

                    y[c][v] = out;
                }

                if (! masked || t >= lag)
                {
                    constexpr int lastLane = lag % 4;
                    const __m128 done = y[c][(size_t) lag / 4];
                    _mm_store_ss ((c == 0 ? left : right) + t - lag, _mm_shuffle_ps (done, done, _MM_SHUFFLE (lastLane, lastLane, lastLane, lastLane)));
                }
            }
        }

        __m128 s1[2][numVectors], s2[2][numVectors]; // per channel
    };

    /** Lane j of four sets of coefficients to out[j]. */
    static void unpack (const FourCoefficients& k, Coefficients (&out)[4]) noexcept
    {
        static_assert (std::is_same_v<T, float>, "single precision only");
        alignas (16) float nb0[4], nb1[4], nb2[4], na1[4], na2[4];
        k.b0.store (nb0);
        k.b1.store (nb1);
        k.b2.store (nb2);
        k.a1.store (na1);
        k.a2.store (na2);
        for (size_t j = 0; j < 4; ++j)
            out[j] = { nb0[j], nb1[j], nb2[j], na1[j], na2[j] };
    }

    /** The coefficients in both lanes of a pair, kept by an owner whose
        filter runs many samples between retunings. */
    struct PairCoefficients
    {
        StereoPair<T> b0, b1, b2, a1, a2;
    };

    /** Coefficients in pair form. */
    static PairCoefficients pairCoefficientsOf (const Coefficients& c) noexcept
    {
        using Pair = StereoPair<T>;
        return { Pair::both (c.b0), Pair::both (c.b1), Pair::both (c.b2), Pair::both (c.a1), Pair::both (c.a2) };
    }

    /** The current coefficients in pair form. */
    PairCoefficients getPairCoefficients() const noexcept { return pairCoefficientsOf (getCoefficients()); }

    /** processStereo with the coefficients in pair form: this filter's own
        (or those of a filter with the same design). */
    StereoPair<T> processStereo (StereoPair<T> x, const PairCoefficients& k) noexcept
    {
        const auto next = BiquadMath::step (x, k, StereoPair<T>::load (state), StereoPair<T>::load (state + 2));
        next.s1.store (state);
        next.s2.store (state + 2);
        return next.y;
    }

    /** The state of both channels as a pair: which 0 gives s1, 1 gives s2.
        For kernels that keep the states of several filters side by side. */
    StereoPair<T> getStatePair (int which) const noexcept { return StereoPair<T>::load (state + 2 * which); }
    /** Sets the state of both channels from a pair, as getStatePair gives it. */
    void setStatePair (int which, StereoPair<T> s) noexcept { s.store (state + 2 * which); }

    /** A filter's settings and normalised coefficients, without its state. */
    struct Design
    {
        T frequency, q, gainDecibels;
        Coefficients coefficients;
    };

    /** The settings and coefficients of the last setParameters. */
    Design getDesign() const noexcept { return { frequency, q, gainDecibels, { b0, b1, b2, a1, a2 } }; }

    /** Takes over a design made by a filter of the same type at the same sample
        rate, keeping the state: filters given the same settings are designed
        once. The result is the filter that setParameters with those settings
        would give. */
    void setDesign (const Design& design) noexcept
    {
        storeParameters (design.frequency, design.q, design.gainDecibels);
        const auto& c = design.coefficients;
        setNormalised (c.b0, c.b1, c.b2, c.a1, c.a2);
    }

    /** The sample rate in Hz. */
    T getSampleRate() const noexcept { return sampleRate; }
    /** The frequency last passed to setParameters. */
    T getFrequency() const noexcept { return frequency; }
    /** The Q last passed to setParameters. */
    T getQ() const noexcept { return q; }
    /** The gain last passed to setParameters (peak and shelves only). */
    T getGainDecibels() const noexcept { return gainDecibels; }
    /** The current normalised coefficients. */
    Coefficients getCoefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

protected:
    // 2 pi in the filter's precision.
    static constexpr T twoPi = std::is_same_v<T, float> ? T (6.2831855f) : T (6.283185307179586);

    /** Four divisions by one divisor, side by side in vector lanes where
        they can run so; each is the same division. */
    static void divideFour (T n0, T n1, T n2, T n3, T divisor, T (&quotients)[4]) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
        {
            alignas (16) float q[4];
            _mm_store_ps (q, _mm_div_ps (_mm_setr_ps (n0, n1, n2, n3), _mm_set1_ps (divisor)));
            std::copy (q, q + 4, quotients);
        }
        else
        {
            const __m128d d = _mm_set1_pd (divisor);
            alignas (16) double q[4];
            _mm_store_pd (q, _mm_div_pd (_mm_setr_pd (n0, n1), d));
            _mm_store_pd (q + 2, _mm_div_pd (_mm_setr_pd (n2, n3), d));
            std::copy (q, q + 4, quotients);
        }
    }

    /** Divides the raw coefficients by a0 and stores them (what
        BiquadMath::normalised gives). */
    void setCoefficients (const BiquadMath::RawCoefficients<T>& k) noexcept
    {
        T q4[4];
        divideFour (k.b0, k.b1, k.b2, k.a1, k.a0, q4);
        setNormalised (q4[0], q4[1], q4[2], q4[3], k.a2 / k.a0);
    }

    /** setCoefficients for raw coefficients with b2 equal to b0 (the
        low-pass and the high-pass): that division is made once. */
    void setCoefficientsWithEqualB0B2 (const BiquadMath::RawCoefficients<T>& k) noexcept
    {
        T q4[4];
        divideFour (k.b0, k.b1, k.a1, k.a2, k.a0, q4);
        setNormalised (q4[0], q4[1], q4[0], q4[2], q4[3]);
    }

    /** setCoefficients for raw coefficients with a1 equal to b1 (the peak):
        that division is made once. */
    void setCoefficientsWithEqualB1A1 (const BiquadMath::RawCoefficients<T>& k) noexcept
    {
        T q4[4];
        divideFour (k.b0, k.b1, k.b2, k.a2, k.a0, q4);
        setNormalised (q4[0], q4[1], q4[2], q4[1], q4[3]);
    }

    /** Stores coefficients already divided by a0. */
    void setNormalised (T newB0, T newB1, T newB2, T newA1, T newA2) noexcept
    {
        b0 = newB0;
        b1 = newB1;
        b2 = newB2;
        a0 = T (1);
        a1 = newA1;
        a2 = newA2;
    }

public:
    /** The normalised angular frequency 2 pi f / fs in the filter's
        precision: of one frequency, or of one in each lane of a pair or of
        four lanes. */
    template <typename Number>
    static Number omegaFor (Number frequencyHz, typename BiquadMath::Lanes<Number>::Scalar rate) noexcept
    {
        static_assert (std::is_same_v<typename BiquadMath::Lanes<Number>::Scalar, T>, "the filter's precision");
        return BiquadMath::all<Number> (twoPi) * frequencyHz / BiquadMath::all<Number> (rate);
    }

protected:
    T omega() const noexcept { return omegaFor (frequency, sampleRate); }

    /** Keeps the settings a subclass's setParameters was given. */
    void storeParameters (T newFrequency, T newQ, T newGainDecibels) noexcept
    {
        frequency = newFrequency;
        q = newQ;
        gainDecibels = newGainDecibels;
    }

    /** Sine and cosine of w (fast approximations or library functions, as
        the subclass uses them), worked out again only when w changes: a
        filter retuned in gain alone, or to the same frequency, reuses them. */
    void sinCosOf (T w, BiquadMath::SinCos method, T& sinW, T& cosW) noexcept;

    /** sin w / (2 q), worked out again only when either changes. */
    T alphaOf (T sinW, T newQ) noexcept
    {
        if (! (sameBits (sinW, alphaSinKey) && sameBits (newQ, alphaQKey)))
        {
            cachedAlpha = BiquadMath::alpha (sinW, newQ);
            alphaSinKey = sinW;
            alphaQKey = newQ;
        }
        return cachedAlpha;
    }

    /** The cosine of a frequency's angle and alpha for a Q, as a redesign
        with the fast sine and cosine works them out (the filter's settings
        stay as they are). */
    T alphaAt (T newFrequency, T newQ, T& cosW) noexcept
    {
        T sinW;
        sinCosOf (omegaFor (newFrequency, sampleRate), BiquadMath::SinCos::fastApproximation, sinW, cosW);
        return alphaOf (sinW, newQ);
    }

    /** A value of the gain in dB, worked out again only when the gain changes. */
    template <typename Function>
    T cachedAmplitude (T newGainDecibels, Function&& amplitudeOf) noexcept
    {
        if (! sameBits (newGainDecibels, amplitudeKey))
        {
            amplitude = amplitudeOf (newGainDecibels);
            amplitudeRoot = std::sqrt (amplitude);
            amplitudeKey = newGainDecibels;
        }
        return amplitude;
    }

    /** The square root of the amplitude cachedAmplitude last returned. */
    T cachedAmplitudeRoot() const noexcept { return amplitudeRoot; }

    static bool sameBits (T a, T b) noexcept { return std::memcmp (&a, &b, sizeof (T)) == 0; }

    T sampleRate = T (44100);
    T frequency = T (0);
    T q = T (0.70710678118654752440); // 1 / sqrt 2
    T gainDecibels = T (0);
    T b0 = T (0), b1 = T (0), b2 = T (0);
    T a0 = T (1);
    T a1 = T (0), a2 = T (0);
    T state[4] = {}; // s1 of channels 0 and 1, then s2 of channels 0 and 1

    // What a redesign last derived from its angle, its sine and Q, and its
    // gain, with the exact values it was derived from. An angle of +0 has
    // sine +0 and cosine 1, and a gain of +0 dB an amplitude of 1, by every
    // formula used here.
    T sinCosKey = T (0), cachedSin = T (0), cachedCos = T (1);
    T amplitudeKey = T (0), amplitude = T (1), amplitudeRoot = T (1);
    T alphaSinKey = T (0), alphaQKey = T (1), cachedAlpha = T (0); // +0 / (2 x 1) is +0
};

template <typename T>
void BiquadFilter<T>::sinCosOf (T w, BiquadMath::SinCos method, T& sinW, T& cosW) noexcept
{
    if (! sameBits (w, sinCosKey))
    {
        BiquadMath::sinCos (w, method, cachedSin, cachedCos);
        sinCosKey = w;
    }

    sinW = cachedSin;
    cosW = cachedCos;
}

/** Peaking equaliser: gainDecibels at the centre frequency, bandwidth set by Q. */
template <typename T>
class PeakFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T newGainDecibels) override
    {
        this->storeParameters (newFrequency, newQ, newGainDecibels);

        const T A = this->cachedAmplitude (newGainDecibels, [] (T g) { return BiquadMath::amplitude (g); });
        T s, c;

        this->sinCosOf (this->omega(), BiquadMath::SinCos::fastApproximation, s, c);
        this->setCoefficientsWithEqualB1A1 (BiquadMath::peak (A, this->alphaOf (s, newQ), c));
    }

    /** The coefficients setParameters (newFrequency, newQ, gain) would give
        for four gains, one gain per lane. The filter's settings stay as they
        are. Single precision only. */
    typename BiquadFilter<T>::FourCoefficients coefficientsForGains (T newFrequency, T newQ, FourLanes gains) noexcept
    {
        T c;
        const FourLanes alpha (this->alphaAt (newFrequency, newQ, c));
        const FourLanes A = eachLane (gains, [] (float g) { return BiquadMath::amplitude (g); });
        return BiquadMath::normalised (BiquadMath::peak (A, alpha, FourLanes (c)));
    }

    /** coefficientsForGains with lane j's coefficients to out[j]. */
    void coefficientsForGains (T newFrequency, T newQ, const T (&gains)[4], typename BiquadFilter<T>::Coefficients (&out)[4]) noexcept
    {
        this->unpack (coefficientsForGains (newFrequency, newQ, FourLanes::load (gains)), out);
    }
};

/** Low shelf: gainDecibels below the corner frequency, Q shapes the corner. */
template <typename T>
class LowShelfFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T newGainDecibels) override
    {
        this->storeParameters (newFrequency, newQ, newGainDecibels);

        const T A = this->cachedAmplitude (newGainDecibels, [] (T g) { return BiquadMath::amplitude (g); });
        T s, c;

        this->sinCosOf (this->omega(), BiquadMath::SinCos::library, s, c);
        this->setCoefficients (BiquadMath::shelf (A, this->cachedAmplitudeRoot(), this->alphaOf (s, newQ), c, T (1)));
    }
};

/** High shelf: gainDecibels above the corner frequency, Q shapes the corner. */
template <typename T>
class HighShelfFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T newGainDecibels) override
    {
        this->storeParameters (newFrequency, newQ, newGainDecibels);

        const T A = this->cachedAmplitude (newGainDecibels, [] (T g) { return BiquadMath::highShelfAmplitude (g); });
        T s, c;

        this->sinCosOf (this->omega(), BiquadMath::SinCos::fastApproximation, s, c);
        this->setCoefficients (BiquadMath::shelf (A, this->cachedAmplitudeRoot(), this->alphaOf (s, newQ), c, T (-1)));
    }

    /** The coefficients setParameters (newFrequency, newQ, gain) would give
        for four gains, one gain per lane. The filter's settings stay as they
        are. Single precision only. */
    typename BiquadFilter<T>::FourCoefficients coefficientsForGains (T newFrequency, T newQ, FourLanes gains) noexcept
    {
        T c;
        const T alpha = this->alphaAt (newFrequency, newQ, c);
        const FourLanes A = eachLane (gains, [] (float g) { return BiquadMath::highShelfAmplitude (g); });
        return BiquadMath::normalised (BiquadMath::shelf (A, sqrt (A), FourLanes (alpha), FourLanes (c), FourLanes (T (-1))));
    }

    /** coefficientsForGains with lane j's coefficients to out[j]. */
    void coefficientsForGains (T newFrequency, T newQ, const T (&gains)[4], typename BiquadFilter<T>::Coefficients (&out)[4]) noexcept
    {
        this->unpack (coefficientsForGains (newFrequency, newQ, FourLanes::load (gains)), out);
    }
};

/** Second-order low-pass at the cut-off frequency with the given Q. The gain
    argument is ignored and not stored. */
template <typename T>
class TwoPoleLowPassFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T) override
    {
        T s, c;
        this->sinCosOf (this->omegaFor (newFrequency, this->sampleRate), BiquadMath::SinCos::fastApproximation, s, c);
        setParametersWithSinCos (newFrequency, newQ, s, c);
    }

    /** Same as setParameters, with the sine and cosine of the angular frequency
        already worked out: sections sharing one cut-off compute them once. */
    void setParametersWithSinCos (T newFrequency, T newQ, T sinW, T cosW) noexcept
    {
        setParametersWithAlpha (newFrequency, newQ, BiquadMath::alpha (sinW, newQ), cosW);
    }

    /** setParametersWithSinCos for several filters sharing one cut-off, each
        with its own Q; the alphas of four filters are worked out side by side. */
    static void setParametersWithSinCos (TwoPoleLowPassFilter* filters, const T* qs, size_t count,
                                         T newFrequency, T sinW, T cosW) noexcept
    {
        for (size_t first = 0; first < count; first += 4)
        {
            const size_t group = std::min (count - first, (size_t) 4);
            T alphas[4];
            alphasOfFour (sinW, qs + first, group, alphas);

            for (size_t j = 0; j < group; ++j)
                filters[first + j].setParametersWithAlpha (newFrequency, qs[first + j], alphas[j], cosW);
        }
    }

    /** The coefficients setParameters would give for four cut-offs, each
        with its own Q, at this filter's rate, one cut-off per lane. The
        filter's settings stay as they are. Single precision only. */
    typename BiquadFilter<T>::FourCoefficients coefficientsOfFour (FourLanes frequencies, FourLanes qs) const noexcept
    {
        static_assert (std::is_same_v<T, float>, "single precision only");
        FourLanes s, c;
        BiquadMath::fastSinCos (this->omegaFor (frequencies, this->sampleRate), s, c);
        return BiquadMath::normalised (BiquadMath::lowPass (BiquadMath::alpha (s, qs), c));
    }

    /** coefficientsOfFour for four cut-offs with one Q, lane j's
        coefficients to out[j]. */
    void coefficientsOfFour (const T (&frequencies)[4], T newQ, typename BiquadFilter<T>::Coefficients (&out)[4]) const noexcept
    {
        // The cut-offs gathered one by one: they were usually just stored one by one.
        const FourLanes cutoffs (_mm_setr_ps (frequencies[0], frequencies[1], frequencies[2], frequencies[3]));
        this->unpack (coefficientsOfFour (cutoffs, FourLanes (newQ)), out);
    }

private:
    void setParametersWithAlpha (T newFrequency, T newQ, T alpha, T cosW) noexcept
    {
        this->frequency = newFrequency;
        this->q = newQ;
        this->setCoefficientsWithEqualB0B2 (BiquadMath::lowPass (alpha, cosW));
    }

    // BiquadMath::alpha of count (at most four) Qs, side by side where they can run so.
    static void alphasOfFour (T sinW, const T* qs, size_t count, T (&alphas)[4]) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
        {
            alignas (16) float q[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
            std::copy (qs, qs + count, q);
            BiquadMath::alpha (FourLanes (sinW), FourLanes::load (q)).store (alphas);
            return;
        }
        for (size_t j = 0; j < count; ++j)
            alphas[j] = BiquadMath::alpha (sinW, qs[j]);
    }
};

/** Second-order high-pass at the cut-off frequency with the given Q. The gain
    argument is ignored and not stored. */
template <typename T>
class TwoPoleHighPassFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T) override
    {
        T s, c;
        this->sinCosOf (this->omegaFor (newFrequency, this->sampleRate), BiquadMath::SinCos::library, s, c);
        setParametersWithSinCos (newFrequency, newQ, s, c);
    }

    /** Same as setParameters, with the sine and cosine of the angular frequency
        already worked out: sections sharing one cut-off compute them once. */
    void setParametersWithSinCos (T newFrequency, T newQ, T sinW, T cosW) noexcept
    {
        this->frequency = newFrequency;
        this->q = newQ;
        this->setCoefficientsWithEqualB0B2 (BiquadMath::highPass (BiquadMath::alpha (sinW, newQ), cosW));
    }

    /** The sine and cosine of the angular frequency of a cut-off at this filter's rate. */
    void sinCosFor (T newFrequency, T& sinW, T& cosW) noexcept
    {
        this->sinCosOf (this->omegaFor (newFrequency, this->sampleRate), BiquadMath::SinCos::library, sinW, cosW);
    }

    /** The coefficients setParameters would give for four cut-offs, each
        with its own Q, at this filter's rate: out[i][j] is coefficient i (b0,
        b1, b2, a1, a2) of cut-off j. The sines and cosines come from the
        library one by one; the designs run two cut-offs at a time. */
    void coefficientsOfFour (const T (&frequencies)[4], const T (&qs)[4], T (&out)[5][4]) const noexcept
    {
        T s[4], c[4];
        for (size_t j = 0; j < 4; ++j)
        {
            const T w = this->omegaFor (frequencies[j], this->sampleRate);
            s[j] = std::sin (w);
            c[j] = std::cos (w);
        }

        for (size_t j = 0; j < 4; j += 2)
        {
            using Pair = StereoPair<T>;
            const auto k = BiquadMath::normalised (BiquadMath::highPass (BiquadMath::alpha (Pair::load (s + j), Pair::load (qs + j)),
                                                                         Pair::load (c + j)));
            k.b0.store (out[0] + j);
            k.b1.store (out[1] + j);
            k.b2.store (out[2] + j);
            k.a1.store (out[3] + j);
            k.a2.store (out[4] + j);
        }
    }
};

} // namespace Harmolant
