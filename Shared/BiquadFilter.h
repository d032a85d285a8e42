#pragma once

#include <juce_dsp/juce_dsp.h>
#include <emmintrin.h>
#include <cmath>
#include <type_traits>

namespace Harmolant
{

/** An SSE2 register holding one sample of each of two channels. */
template <typename T> struct SamplePairOf;
template <> struct SamplePairOf<float> { using Type = __m128; };
template <> struct SamplePairOf<double> { using Type = __m128d; };

/** A second-order filter in transposed direct form II with state for two
    channels (0 and 1). Subclasses turn frequency, Q and gain into coefficients;
    they do so at once on every call and keep the filter state, so a filter can
    be retuned while it runs. Until it receives parameters a filter outputs 0.
*/
template <typename T>
class BiquadFilter
{
public:
    /** The normalised coefficients (a0 is 1). */
    struct Coefficients
    {
        T b0, b1, b2, a1, a2;
    };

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

        const T y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** Two samples in the lanes of one SSE2 register: lane 0 is channel 0,
        lane 1 is channel 1 (for float, lanes 2 and 3 are not used). */
    using SamplePair = typename SamplePairOf<T>::Type;

    /** The coefficients in both lanes of a sample pair, kept by an owner whose
        filter runs many samples between retunings. */
    struct PairCoefficients
    {
        SamplePair b0, b1, b2, a1, a2;
    };

    /** The current coefficients in pair form. */
    PairCoefficients getPairCoefficients() const noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return { _mm_set1_ps (b0), _mm_set1_ps (b1), _mm_set1_ps (b2), _mm_set1_ps (a1), _mm_set1_ps (a2) };
        else
            return { _mm_set1_pd (b0), _mm_set1_pd (b1), _mm_set1_pd (b2), _mm_set1_pd (a1), _mm_set1_pd (a2) };
    }

    /** Filters one sample of each channel at once: every lane does exactly the
        arithmetic of processSample on its own channel's state. */
    SamplePair processSamplePair (SamplePair x) noexcept
    {
        return processSamplePair (x, getPairCoefficients());
    }

    /** processSamplePair with the coefficients in pair form: this filter's own
        (or those of a filter with the same design). */
    SamplePair processSamplePair (SamplePair x, const PairCoefficients& k) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
        {
            const __m128 s1 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (state));
            const __m128 s2 = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (state + 2));
            const __m128 y = _mm_add_ps (_mm_mul_ps (k.b0, x), s1);
            const __m128 newS1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (k.b1, x), _mm_mul_ps (k.a1, y)), s2);
            const __m128 newS2 = _mm_sub_ps (_mm_mul_ps (k.b2, x), _mm_mul_ps (k.a2, y));
            _mm_storel_pi (reinterpret_cast<__m64*> (state), newS1);
            _mm_storel_pi (reinterpret_cast<__m64*> (state + 2), newS2);
            return y;
        }
        else
        {
            const __m128d s1 = _mm_loadu_pd (state);
            const __m128d s2 = _mm_loadu_pd (state + 2);
            const __m128d y = _mm_add_pd (_mm_mul_pd (k.b0, x), s1);
            const __m128d newS1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (k.b1, x), _mm_mul_pd (k.a1, y)), s2);
            const __m128d newS2 = _mm_sub_pd (_mm_mul_pd (k.b2, x), _mm_mul_pd (k.a2, y));
            _mm_storeu_pd (state, newS1);
            _mm_storeu_pd (state + 2, newS2);
            return y;
        }
    }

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
        frequency = design.frequency;
        q = design.q;
        gainDecibels = design.gainDecibels;
        b0 = design.coefficients.b0;
        b1 = design.coefficients.b1;
        b2 = design.coefficients.b2;
        a0 = T (1);
        a1 = design.coefficients.a1;
        a2 = design.coefficients.a2;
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

    /** Divides the raw coefficients by a0 and stores them. */
    void setCoefficients (T rawB0, T rawB1, T rawB2, T rawA0, T rawA1, T rawA2) noexcept
    {
        b0 = rawB0 / rawA0;
        b1 = rawB1 / rawA0;
        b2 = rawB2 / rawA0;
        a0 = T (1);
        a1 = rawA1 / rawA0;
        a2 = rawA2 / rawA0;
    }

public:
    /** The normalised angular frequency 2 pi f / fs in the filter's precision. */
    static T omegaFor (T frequencyHz, T rate) noexcept { return twoPi * frequencyHz / rate; }

protected:
    T omega() const noexcept { return omegaFor (frequency, sampleRate); }

    /** Keeps the settings a subclass's setParameters was given. */
    void storeParameters (T newFrequency, T newQ, T newGainDecibels) noexcept
    {
        frequency = newFrequency;
        q = newQ;
        gainDecibels = newGainDecibels;
    }

    T sampleRate = T (44100);
    T frequency = T (0);
    T q = T (0);
    T gainDecibels = T (0);
    T b0 = T (0), b1 = T (0), b2 = T (0);
    T a0 = T (1);
    T a1 = T (0), a2 = T (0);
    T state[4] = {}; // s1 of channels 0 and 1, then s2 of channels 0 and 1
};

namespace BiquadMath
{
    // Sine and cosine: the fast rational approximations in single precision
    // (valid for -pi <= w <= pi), the library functions otherwise.
    template <typename T>
    inline void sinCos (T w, bool fast, T& sinW, T& cosW) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
        {
            if (fast)
            {
                sinW = juce::dsp::FastMathApproximations::sin (w);
                cosW = juce::dsp::FastMathApproximations::cos (w);
                return;
            }
        }

        sinW = std::sin (w);
        cosW = std::cos (w);
    }

    // The cookbook shelf coefficients, a0 not yet divided out: side +1 for the
    // low shelf, -1 for the high shelf (the sign flips are exact).
    template <typename T>
    struct ShelfCoefficients
    {
        T b0, b1, b2, a0, a1, a2;
    };

    template <typename T>
    inline ShelfCoefficients<T> shelf (T A, T sinW, T cosW, T q, T side) noexcept
    {
        const T one = T (1), two = T (2);
        const T alpha = sinW / (two * q);
        const T r = two * std::sqrt (A) * alpha;
        const T tilt = side * (A - one) * cosW;

        return { A * ((A + one) - tilt + r),
                 two * side * A * ((A - one) - side * (A + one) * cosW),
                 A * ((A + one) - tilt - r),
                 (A + one) + tilt + r,
                 -two * side * ((A - one) + side * (A + one) * cosW),
                 (A + one) + tilt - r };
    }

    // 10^(gainDecibels / 40), in double: exp2 (gainDecibels * log2 (10) / 40).
    inline double shelfAmplitude (double gainDecibels) noexcept
    {
        return std::exp2 (gainDecibels * 0.08304820237218406);
    }

    // 10^(gainDecibels / 40) for the peak and low shelf: in single precision
    // the quarter-scaled gain is formed in float, the power of two in double.
    template <typename T>
    inline T amplitude (T gainDecibels) noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return (float) std::exp2 ((double) (gainDecibels * 0.025f) * 3.321928094887362);
        else
            return shelfAmplitude (gainDecibels);
    }
}

/** Peaking equaliser: gainDecibels at the centre frequency, bandwidth set by Q. */
template <typename T>
class PeakFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T newGainDecibels) override
    {
        T s, c;
        BiquadMath::sinCos (this->omegaFor (newFrequency, this->sampleRate), true, s, c);
        setParametersWithSinCos (newFrequency, newQ, newGainDecibels, s, c);
    }

    /** Same as setParameters, with the sine and cosine of the angular frequency
        already worked out: a filter retuned in gain alone computes them once. */
    void setParametersWithSinCos (T newFrequency, T newQ, T newGainDecibels, T s, T c) noexcept
    {
        this->storeParameters (newFrequency, newQ, newGainDecibels);

        const T A = BiquadMath::amplitude (newGainDecibels);
        const T alpha = s / (T (2) * newQ);

        this->setCoefficients (T (1) + alpha * A, T (-2) * c, T (1) - alpha * A,
                               T (1) + alpha / A, T (-2) * c, T (1) - alpha / A);
    }
};

/** Low shelf: gainDecibels below the corner frequency, Q shapes the corner. */
template <typename T>
class LowShelfFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T newGainDecibels) override
    {
        T s, c;
        BiquadMath::sinCos (this->omegaFor (newFrequency, this->sampleRate), false, s, c);
        setParametersWithSinCos (newFrequency, newQ, newGainDecibels, s, c);
    }

    /** Same as setParameters, with the sine and cosine of the angular frequency
        already worked out: a filter retuned in gain alone computes them once. */
    void setParametersWithSinCos (T newFrequency, T newQ, T newGainDecibels, T s, T c) noexcept
    {
        this->storeParameters (newFrequency, newQ, newGainDecibels);

        const T A = BiquadMath::amplitude (newGainDecibels);
        const auto k = BiquadMath::shelf (A, s, c, newQ, T (1));
        this->setCoefficients (k.b0, k.b1, k.b2, k.a0, k.a1, k.a2);
    }
};

/** High shelf: gainDecibels above the corner frequency, Q shapes the corner. */
template <typename T>
class HighShelfFilter : public BiquadFilter<T>
{
public:
    void setParameters (T newFrequency, T newQ, T newGainDecibels) override
    {
        T s, c;
        BiquadMath::sinCos (this->omegaFor (newFrequency, this->sampleRate), true, s, c);
        setParametersWithSinCos (newFrequency, newQ, newGainDecibels, s, c);
    }

    /** Same as setParameters, with the sine and cosine of the angular frequency
        already worked out: a filter retuned in gain alone computes them once. */
    void setParametersWithSinCos (T newFrequency, T newQ, T newGainDecibels, T s, T c) noexcept
    {
        this->storeParameters (newFrequency, newQ, newGainDecibels);

        T A;
        if constexpr (std::is_same_v<T, float>)
            A = (float) std::exp2 ((double) (newGainDecibels * 0.05f) * 1.660964047443681);
        else
            A = BiquadMath::shelfAmplitude (newGainDecibels);

        const auto k = BiquadMath::shelf (A, s, c, newQ, T (-1));
        this->setCoefficients (k.b0, k.b1, k.b2, k.a0, k.a1, k.a2);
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
        BiquadMath::sinCos (this->omegaFor (newFrequency, this->sampleRate), true, s, c);
        setParametersWithSinCos (newFrequency, newQ, s, c);
    }

    /** Same as setParameters, with the sine and cosine of the angular frequency
        already worked out: sections sharing one cut-off compute them once. */
    void setParametersWithSinCos (T newFrequency, T newQ, T sinW, T cosW) noexcept
    {
        this->frequency = newFrequency;
        this->q = newQ;

        const T alpha = sinW / (T (2) * newQ);
        const T oneMinusC = T (1) - cosW;

        this->setCoefficients (oneMinusC / T (2), oneMinusC, oneMinusC / T (2),
                               T (1) + alpha, T (-2) * cosW, T (1) - alpha);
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
        this->frequency = newFrequency;
        this->q = newQ;

        T s, c;
        BiquadMath::sinCos (this->omega(), false, s, c);
        const T alpha = s / (T (2) * newQ);
        const T onePlusC = T (1) + c;

        this->setCoefficients (onePlusC / T (2), -onePlusC, onePlusC / T (2),
                               T (1) + alpha, T (-2) * c, T (1) - alpha);
    }
};

} // namespace Harmolant
