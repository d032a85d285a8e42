/*
 * Tests the biquad filter family against exact expectations. Magnitude responses are read from the
 * coefficients at characteristic frequencies, and the low-pass coefficients are checked against
 * the cookbook formulas in double. Filters must be silent before they are prepared and pass their
 * input exactly once prepared but untuned. Paths that should compute the same thing must agree bit
 * for bit: per channel, stereo pair, stereo kernel, sections designed together, and the SSE2
 * staggered and skewed runners against sections run in turn, along with fixed divisors and fast
 * sine and cosine. Where a kernel or runner takes over a filter's state, storeState must hand it
 * back before the filter is used again.
 */
#include "BiquadFilter.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace Harmolant;
using DspTestSupport::biquadMagnitude;
using DspTestSupport::toDecibels;

namespace
{
    // A run of length samples from position on: a sine on the left, a pulse train on the right.
    void fillRun (std::vector<float>& left, std::vector<float>& right, int position, int length)
    {
        // Each sample depends only on position + i, so runs whose position advances by each
        // previous length join into one unbroken signal on both sides.
        left.resize ((size_t) length);
        right.resize ((size_t) length);
        for (int i = 0; i < length; ++i)
        {
            left[(size_t) i] = (float) std::sin (0.2 * (position + i));
            // Pulse train: 1 at every seventh absolute sample (position + i = 0, 7, 14, ...) and
            // -0.25 between, which gives the filters steps to respond to.
            right[(size_t) i] = (position + i) % 7 == 0 ? 1.0f : -0.25f;
        }
    }

    // Each kind picks both the filter class and its sample type. responseDb turns it into a
    // construction, and name turns it into a label for failure messages.
    enum class Kind { peak, lowShelf, lowShelfDouble, highShelf, lowPass, highPassDouble };

    struct ResponseCase
    {
        Kind kind;
        double frequency, q, gain;
        double at;          // frequency at which the response is read
        // Expected magnitude in dB at `at`, compared within 0.01 dB.
        double expectedDb;
    };

    const char* name (Kind k)
    {
        switch (k)
        {
            case Kind::peak: return "peak";
            case Kind::lowShelf: return "low shelf";
            case Kind::lowShelfDouble: return "low shelf (double)";
            case Kind::highShelf: return "high shelf";
            case Kind::lowPass: return "low-pass";
            case Kind::highPassDouble: return "high-pass (double)";
        }
        // Reached only for a value outside the enumerators, which then gets an empty label.
        return "";
    }

    // Builds the filter, prepares it and returns the magnitude at `at` in dB.
    double responseDb (const ResponseCase& c, double sampleRate)
    {
        // The filter is taken by value and its sample type T is deduced from getSampleRate's
        // return type, so one lambda serves float and double filters. Rate and parameters are cast
        // to T, while the magnitude is evaluated in double from the coefficients.
        auto run = [&] (auto filter) {
            using T = decltype (filter.getSampleRate());
            filter.prepare ((T) sampleRate);
            filter.setParameters ((T) c.frequency, (T) c.q, (T) c.gain);
            return toDecibels (biquadMagnitude (filter.getCoefficients(), c.at, sampleRate));
        };

        switch (c.kind)
        {
            case Kind::peak: return run (PeakFilter<float>());
            case Kind::lowShelf: return run (LowShelfFilter<float>());
            case Kind::lowShelfDouble: return run (LowShelfFilter<double>());
            case Kind::highShelf: return run (HighShelfFilter<float>());
            case Kind::lowPass: return run (TwoPoleLowPassFilter<float>());
            case Kind::highPassDouble: return run (TwoPoleHighPassFilter<double>());
        }
        // Only for a kind outside the enumerators; every listed kind returns inside the switch.
        return 0.0;
    }
}

TEST (BiquadFilter, ResponsesAtCharacteristicFrequencies)
{
    const double sqrtHalf = std::sqrt (0.5);
    // All cases are read at 48 kHz, so 23999 Hz sits 1 Hz below half the sample rate and 1 Hz
    // stands for the bottom of the band. Low-pass example: at the corner the magnitude equals Q,
    // so Q = sqrt 0.5 gives about -3.01 dB and Q = 2 about +6.02 dB.
    const ResponseCase cases[] = {
        // Peak: the full gain at the centre, nothing far away.
        { Kind::peak, 1000.0, 1.0, 6.0, 1000.0, 6.0 },
        { Kind::peak, 18000.0, 1.25, 1.25, 18000.0, 1.25 },
        { Kind::peak, 1000.0, 1.0, -12.0, 1000.0, -12.0 },
        { Kind::peak, 1000.0, 4.0, 9.0, 20.0, 0.0 },
        // Shelves: the gain on their side, 0 dB on the other, half the gain at the corner.
        { Kind::lowShelf, 450.0, 0.7071, -18.0, 1.0, -18.0 },
        { Kind::lowShelf, 450.0, 0.7071, -18.0, 450.0, -9.0 },
        { Kind::lowShelf, 450.0, 0.7071, -18.0, 23999.0, 0.0 },
        { Kind::lowShelfDouble, 200.0, 0.7071, 6.0, 1.0, 6.0 },
        { Kind::lowShelfDouble, 200.0, 0.7071, 6.0, 200.0, 3.0 },
        { Kind::highShelf, 5000.0, 0.7071, 4.0, 23999.0, 4.0 },
        { Kind::highShelf, 5000.0, 0.7071, 4.0, 5000.0, 2.0 },
        { Kind::highShelf, 5000.0, 0.7071, 4.0, 1.0, 0.0 },
        // Two-pole: unity in the pass band, Q at the corner (-3 dB for Q = 1/sqrt 2).
        { Kind::lowPass, 1000.0, sqrtHalf, 0.0, 1000.0, toDecibels (sqrtHalf) },
        { Kind::lowPass, 1000.0, 2.0, 0.0, 1000.0, toDecibels (2.0) },
        { Kind::lowPass, 1000.0, sqrtHalf, 0.0, 1.0, 0.0 },
        { Kind::highPassDouble, 40.0, sqrtHalf, 0.0, 40.0, toDecibels (sqrtHalf) },
        { Kind::highPassDouble, 40.0, sqrtHalf, 0.0, 23999.0, 0.0 },
        { Kind::highPassDouble, 40.0, 0.5, 0.0, 40.0, toDecibels (0.5) },
    };

    // EXPECT_NEAR reports each case on its own, so one failing case does not hide the others.
    for (const auto& c : cases)
    {
        const double tolerance = 0.01;
        EXPECT_NEAR (responseDb (c, 48000.0), c.expectedDb, tolerance)
            << name (c.kind) << " " << c.frequency << " Hz, Q " << c.q << ", " << c.gain << " dB, read at " << c.at;
    }
}

TEST (BiquadFilter, FloatCoefficientsMatchTheCookbookInDouble)
{
    // The fast sine and cosine are close to the library's through the audio
    // band; towards half the sample rate their error grows to about 1e-4.
    for (double f : { 20.0, 400.0, 5000.0, 15000.0, 21000.0, 23900.0 })
    {
        // From 20 Hz to 15 kHz the coefficients must match within 4e-6. At 21000 and 23900 Hz,
        // where the fast approximations drift, the bound is 2e-4.
        const double tolerance = f <= 15000.0 ? 4.0e-6 : 2.0e-4;
        TwoPoleLowPassFilter<float> lp;
        lp.prepare (48000.0f);
        lp.setParameters ((float) f, 0.8f, 0.0f);

        // Cookbook low-pass in double with Q = 0.8: w = 2 pi f / 48000, alpha = sin w / (2 Q), and
        // every coefficient is divided by a0 = 1 + alpha. For f = 20 Hz, w is about 0.002618 and
        // alpha about 0.001636.
        const double w = 2.0 * 3.141592653589793 * f / 48000.0;
        const double alpha = std::sin (w) / (2.0 * 0.8);
        const double c = std::cos (w);
        const double a0 = 1.0 + alpha;
        const auto k = lp.getCoefficients();
        EXPECT_NEAR (k.b0, (1.0 - c) / 2.0 / a0, tolerance) << f;
        EXPECT_NEAR (k.b1, (1.0 - c) / a0, tolerance) << f;
        // In the low-pass form b2 equals b0 exactly, so it is compared without tolerance.
        EXPECT_EQ (k.b2, k.b0) << f;
        EXPECT_NEAR (k.a1, -2.0 * c / a0, tolerance) << f;
        EXPECT_NEAR (k.a2, (1.0 - alpha) / a0, tolerance) << f;
    }
}

TEST (BiquadFilter, UnpreparedFilterIsSilent)
{
    // These filters are never prepared. Every input, on channel 0 or 1, must come out as exactly
    // 0, for float and double alike.
    PeakFilter<float> peak;
    HighShelfFilter<float> shelf;
    TwoPoleHighPassFilter<double> hp;
    for (float x : { 1.0f, -0.5f, 3.0f })
    {
        EXPECT_EQ (peak.processSample (x, 0), 0.0f);
        EXPECT_EQ (shelf.processSample (x, 1), 0.0f);
        EXPECT_EQ (hp.processSample (x, 0), 0.0);
    }
}

namespace
{
    // A filter of type F prepared at a rate and given no parameters, and
    // whether it should pass its input (else it outputs 0).
    struct PreparedCase
    {
        // Label for failure messages.
        const char* type;
        bool passes;
        // Points at one runPreparedOnly instantiation, which lets a plain array list filter types
        // as data.
        void (*run) (double rate, bool passes, const char* type);
    };

    template <typename F>
    void runPreparedOnly (double rate, bool passes, const char* type)
    {
        using T = typename F::SampleType;
        // setParameters is never called, so the coefficients come from whatever design prepare
        // alone leaves at this rate.
        F filter;
        filter.prepare ((T) rate);

        const auto k = filter.getCoefficients();
        // An ASSERT inside this helper returns from the helper alone. A failure ends this type and
        // rate, but the test's loop goes on with the next one.
        for (const T c : { k.b0, k.b1, k.b2, k.a1, k.a2 })
            ASSERT_TRUE (std::isfinite (c)) << type << " at " << rate << " Hz";

        // An impulse, then noise on channel 0 one sample at a time and on both
        // channels together (the right channel the left one's negation).
        juce::Random random (12345);
        // Sample 0 is a unit impulse and the rest is noise from a seeded generator, so runs
        // repeat. Comparison is exact: pass-through must return each input bit for bit, and a
        // low-pass exactly 0.
        for (int i = 0; i < 4096; ++i)
        {
            const T x = i == 0 ? T (1) : (T) (2.0f * random.nextFloat() - 1.0f);
            const T expected = passes ? x : T (0);
            ASSERT_EQ (filter.processSample (x, 0), expected) << type << " at " << rate << " Hz, sample " << i;

            // The same filter also gets the pair (x, -x) after its single-channel call at every
            // sample, so state left by either call would show in the other. The right side must be
            // the exact negation.
            const auto y = filter.processStereo (StereoPair<T>::of (x, -x));
            ASSERT_EQ (y.left(), expected) << type << " at " << rate << " Hz, sample " << i;
            ASSERT_EQ (y.right(), -expected) << type << " at " << rate << " Hz, sample " << i;
        }
    }
}

// A filter that is prepared before it is given parameters is designed at
// frequency 0: a low-pass outputs silence, any other type its input, exactly.
TEST (BiquadFilter, PreparedFilterWithoutParametersIsExact)
{
    // Ten filter types, each at four rates from 8 kHz to 384 kHz, make 40 runs; only the two
    // low-pass types expect silence.
    const PreparedCase cases[] = {
        { "PeakFilter<float>", true, runPreparedOnly<PeakFilter<float>> },
        { "PeakFilter<double>", true, runPreparedOnly<PeakFilter<double>> },
        { "LowShelfFilter<float>", true, runPreparedOnly<LowShelfFilter<float>> },
        { "LowShelfFilter<double>", true, runPreparedOnly<LowShelfFilter<double>> },
        { "HighShelfFilter<float>", true, runPreparedOnly<HighShelfFilter<float>> },
        { "HighShelfFilter<double>", true, runPreparedOnly<HighShelfFilter<double>> },
        { "TwoPoleHighPassFilter<float>", true, runPreparedOnly<TwoPoleHighPassFilter<float>> },
        { "TwoPoleHighPassFilter<double>", true, runPreparedOnly<TwoPoleHighPassFilter<double>> },
        { "TwoPoleLowPassFilter<float>", false, runPreparedOnly<TwoPoleLowPassFilter<float>> },
        { "TwoPoleLowPassFilter<double>", false, runPreparedOnly<TwoPoleLowPassFilter<double>> },
    };

    for (const auto& c : cases)
        for (double rate : { 8000.0, 44100.0, 96000.0, 384000.0 })
            c.run (rate, c.passes, c.type);
}

TEST (BiquadFilter, ZeroGainPeakAndShelvesPassTheSignal)
{
    // Held through the BiquadFilter<float> base so one loop drives all three types.
    std::unique_ptr<BiquadFilter<float>> filters[] = {
        std::make_unique<PeakFilter<float>>(),
        std::make_unique<LowShelfFilter<float>>(),
        std::make_unique<HighShelfFilter<float>>(),
    };

    for (auto& filter : filters)
    {
        filter->prepare (44100.0f);
        // At 0 dB gain, 1 kHz, Q 0.7 and 44.1 kHz, each of 200 sine samples must come out within
        // 1e-6 of its input.
        filter->setParameters (1000.0f, 0.7f, 0.0f);
        for (int i = 0; i < 200; ++i)
        {
            const auto x = (float) std::sin (i * 0.37);
            EXPECT_NEAR (filter->processSample (x, 0), x, 1.0e-6f);
        }
    }
}

TEST (BiquadFilter, TwoPoleFiltersIgnoreGain)
{
    // Neither filter is prepared. The coefficients setParameters derives with 12 dB and with 0 dB
    // must be equal, and the stored gain reads back as 0.
    TwoPoleLowPassFilter<float> a, b;
    a.setParameters (1000.0f, 0.7f, 12.0f);
    b.setParameters (1000.0f, 0.7f, 0.0f);
    EXPECT_EQ (a.getGainDecibels(), 0.0f);
    EXPECT_EQ (a.getCoefficients().b0, b.getCoefficients().b0);
    EXPECT_EQ (a.getCoefficients().a2, b.getCoefficients().a2);
}

TEST (BiquadFilter, PrepareRetunesForTheNewRateAndClearsState)
{
    PeakFilter<float> filter;
    // Tuned before prepare and fed ten ones to leave state behind. Prepare at 96 kHz must then
    // keep frequency and gain, redesign for the new rate (6 dB at 1 kHz within 0.01 dB) and clear
    // that state.
    filter.setParameters (1000.0f, 1.0f, 6.0f);
    for (int i = 0; i < 10; ++i)
        filter.processSample (1.0f, 0);

    filter.prepare (96000.0f);
    EXPECT_EQ (filter.getFrequency(), 1000.0f);
    EXPECT_EQ (filter.getGainDecibels(), 6.0f);
    EXPECT_NEAR (toDecibels (biquadMagnitude (filter.getCoefficients(), 1000.0, 96000.0)), 6.0, 0.01);

    // Cleared state: a zero input gives zero output at once.
    EXPECT_EQ (filter.processSample (0.0f, 0), 0.0f);
}

TEST (BiquadFilter, SetParametersKeepsStateAndResetClearsIt)
{
    TwoPoleLowPassFilter<float> filter;
    filter.prepare (48000.0f);
    filter.setParameters (500.0f, 0.7f, 0.0f);
    // An impulse at 500 Hz, then a retune to 800 Hz: the next output on zero input must still be
    // non-zero, so setParameters leaves the delay state in place.
    filter.processSample (1.0f, 0);
    filter.setParameters (800.0f, 0.7f, 0.0f);
    EXPECT_NE (filter.processSample (0.0f, 0), 0.0f);

    // After reset, two zero inputs in a row give exactly 0, so neither output draws on state left
    // by the impulse.
    filter.reset();
    EXPECT_EQ (filter.processSample (0.0f, 0), 0.0f);
    EXPECT_EQ (filter.processSample (0.0f, 0), 0.0f);
}

TEST (BiquadFilter, ChannelsAreIndependent)
{
    TwoPoleHighPassFilter<double> shared, alone;
    for (auto* f : { &shared, &alone })
    {
        f->prepare (44100.0);
        f->setParameters (100.0, 0.7, 0.0);
    }

    for (int i = 0; i < 500; ++i)
    {
        const double x = std::sin (i * 0.05);
        // Channel 0 of `shared` gets a pulse train that `alone` never sees. Channel 1 of both gets
        // the same sine and must match exactly, so any leak between channels shows.
        shared.processSample (i % 7 == 0 ? 1.0 : -0.3, 0); // unrelated signal on channel 0
        EXPECT_EQ (shared.processSample (x, 1), alone.processSample (x, 1));
    }
}

TEST (BiquadFilter, RetunedFilterHasTheCoefficientsOfAFreshOne)
{
    // A filter keeps what it derived from its last angle and gain; whatever
    // the path to a setting (new rate, frequency, Q or gain, or the same one
    // again), the coefficients are those of a filter given that setting alone.
    struct Step { float rate, frequency, q, gain; };
    // The path changes gain alone, then frequency alone, then frequency, Q and gain together, then
    // rate alone. It then sets gain to -0.0 and to 0 (equal values with different sign bits) and
    // finally changes everything at once.
    const Step path[] = { { 48000, 1000, 0.7f, 6 },  { 48000, 1000, 0.7f, -3 }, { 48000, 2000, 0.7f, -3 },
                          { 48000, 1000, 0.9f, 6 },  { 96000, 1000, 0.9f, 6 },  { 96000, 1000, 0.9f, -0.0f },
                          { 96000, 1000, 0.9f, 0 },  { 44100, 440, 2.0f, 12 } };

    auto check = [&path] (auto walked, auto makeFresh, const char* kind)
    {
        using T = decltype (walked.getSampleRate());
        for (const auto& s : path)
        {
            // The walked filter is prepared only when the step's rate differs from its current
            // one, so the other steps reach their setting through setParameters alone.
            if ((T) s.rate != walked.getSampleRate())
                walked.prepare ((T) s.rate);
            walked.setParameters ((T) s.frequency, (T) s.q, (T) s.gain);

            // A fresh filter per step gets only this step's rate and parameters; all five
            // coefficients must be bitwise equal to the walked filter's.
            auto fresh = makeFresh();
            fresh.prepare ((T) s.rate);
            fresh.setParameters ((T) s.frequency, (T) s.q, (T) s.gain);
            const auto a = walked.getCoefficients(), b = fresh.getCoefficients();
            EXPECT_TRUE (a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2)
                << kind << " at " << s.rate << " Hz: " << s.frequency << " Hz, Q " << s.q << ", " << s.gain << " dB";
        }
    };
    check (PeakFilter<float>(), [] { return PeakFilter<float>(); }, "peak");
    check (LowShelfFilter<float>(), [] { return LowShelfFilter<float>(); }, "low shelf");
    check (LowShelfFilter<double>(), [] { return LowShelfFilter<double>(); }, "low shelf (double)");
    check (HighShelfFilter<float>(), [] { return HighShelfFilter<float>(); }, "high shelf");
    check (TwoPoleLowPassFilter<float>(), [] { return TwoPoleLowPassFilter<float>(); }, "low-pass");
    check (TwoPoleHighPassFilter<double>(), [] { return TwoPoleHighPassFilter<double>(); }, "high-pass (double)");
}

TEST (BiquadFilter, BothChannelsAtOnceMatchEachChannelAlone)
{
    auto check = [] (auto makeFilter, const char* kind)
    {
        using T = decltype (makeFilter().getSampleRate());
        // Three identical filters. byChannel runs left on channel 0 and right on channel 1, and
        // byPair runs processStereo. byKernel lends its state and coefficients to the Stereo
        // kernel, which processes the pairs instead of it.
        auto byChannel = makeFilter(), byPair = makeFilter(), byKernel = makeFilter();
        typename BiquadFilter<T>::Stereo kernel (byKernel);

        for (int i = 0; i < 300; ++i)
        {
            const auto left = (T) std::sin (i * 0.3), right = (T) (i % 5 == 0 ? 0.9 : -0.2);
            const T expectedLeft = byChannel.processSample (left, 0), expectedRight = byChannel.processSample (right, 1);
            const auto pair = byPair.processStereo (StereoPair<T>::of (left, right));
            const auto kept = kernel.process (StereoPair<T>::of (left, right));
            ASSERT_EQ (pair.left(), expectedLeft) << kind << " " << i;
            ASSERT_EQ (pair.right(), expectedRight) << kind << " " << i;
            ASSERT_EQ (kept.left(), expectedLeft) << kind << " " << i;
            ASSERT_EQ (kept.right(), expectedRight) << kind << " " << i;
        }

        // The kernel hands its state back: the filter carries on from there.
        kernel.storeState (byKernel);
        EXPECT_EQ (byKernel.processSample ((T) 0.5, 1), byChannel.processSample ((T) 0.5, 1)) << kind;
    };

    // Settings include low Q (0.25 and 0.1) and a 10 Hz high-pass at 96 kHz, besides a float peak
    // and shelf.
    check ([] { PeakFilter<float> f; f.prepare (48000.0f); f.setParameters (3000.0f, 1.2f, 5.0f); return f; }, "peak");
    check ([] { HighShelfFilter<float> f; f.prepare (44100.0f); f.setParameters (7750.0f, 0.25f, -3.0f); return f; }, "high shelf");
    check ([] { LowShelfFilter<double> f; f.prepare (48000.0); f.setParameters (2500.0, 0.1, 1.5); return f; }, "low shelf (double)");
    check ([] { TwoPoleHighPassFilter<double> f; f.prepare (96000.0); f.setParameters (10.0, 0.78, 0.0); return f; }, "high-pass (double)");
}

TEST (BiquadFilter, LowPassSectionsDesignedTogetherMatchOneByOne)
{
    // Seven low-pass sections share one frequency, each with its own Q from this list.
    const float qs[] = { 0.5015461f, 0.5142076f, 0.5411961f, 0.58641386f, 0.6575435f, 0.7698845f, 0.9569404f };
    constexpr size_t count = std::size (qs);
    for (float f : { 20.0f, 1234.5f, 19999.0f, 23900.0f })
    {
        TwoPoleLowPassFilter<float> together[count], alone[count];
        float s, c;
        // One sine and cosine for the angle of f at 48 kHz come from the fast approximation. They
        // are passed to setParametersWithSinCos, and the sections designed from them must be
        // bitwise equal to sections tuned one by one, up to 23.9 kHz, near half the rate.
        BiquadMath::sinCos (TwoPoleLowPassFilter<float>::omegaFor (f, 48000.0f), BiquadMath::SinCos::fastApproximation, s, c);
        for (size_t k = 0; k < count; ++k)
        {
            together[k].prepare (48000.0f);
            alone[k].prepare (48000.0f);
            alone[k].setParameters (f, qs[k], 0.0f);
        }
        TwoPoleLowPassFilter<float>::setParametersWithSinCos (together, qs, count, f, s, c);

        for (size_t k = 0; k < count; ++k)
        {
            const auto a = together[k].getCoefficients(), b = alone[k].getCoefficients();
            EXPECT_TRUE (a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2) << f << " Hz, section " << k;
            // The batch design also stores each section's Q and the shared frequency, as
            // setParameters does.
            EXPECT_EQ (together[k].getQ(), qs[k]);
            EXPECT_EQ (together[k].getFrequency(), f);
        }
    }
}

#if defined(__SSE2__)
TEST (BiquadFilter, StaggeredSectionsMatchTheSectionsInTurn)
{
    // Odd and even numbers of sections, stretches shorter and longer than
    // the chain, one after the other with the state carried across.
    auto makeChain = [] (std::vector<std::unique_ptr<BiquadFilter<float>>>& chain, size_t count)
    {
        for (size_t k = 0; k < count; ++k)
        {
            std::unique_ptr<BiquadFilter<float>> f;
            // Every third section (k = 2, 5, 8, ...) is a peak and the rest are low-pass. Section
            // k sits at 2000 + 1500 k Hz with Q 0.6 + 0.1 k, so with 11 sections the last is at 17
            // kHz with Q 1.6.
            if (k % 3 == 2)
                f = std::make_unique<PeakFilter<float>>();
            else
                f = std::make_unique<TwoPoleLowPassFilter<float>>();
            f->prepare (48000.0f);
            f->setParameters (2000.0f + 1500.0f * (float) k, 0.6f + 0.1f * (float) k, 3.0f);
            chain.push_back (std::move (f));
        }
    };

    auto check = [&] (auto sectionCount)
    {
        // The count arrives as an integral_constant so it can size the array and serve as the
        // Staggered template argument.
        constexpr size_t count = decltype (sectionCount)::value;
        std::vector<std::unique_ptr<BiquadFilter<float>>> staggered, inTurn;
        makeChain (staggered, count);
        makeChain (inTurn, count);
        BiquadFilter<float>* sections[count];
        for (size_t k = 0; k < count; ++k)
            sections[k] = staggered[k].get();

        int position = 0;
        // Stretch lengths include 1, the chain length, one more than it, 100 and 0, while position
        // accumulates so the signal runs on across stretches.
        for (int length : { 1, 5, (int) count, (int) count + 1, 100, 0, 3 })
        {
            std::vector<float> left, right;
            fillRun (left, right, position, length);
            auto expectedLeft = left, expectedRight = right;
            // Reference: each sample passes through every section in chain order, left on channel
            // 0 and right on channel 1.
            for (int i = 0; i < length; ++i)
                for (auto& f : inTurn)
                {
                    expectedLeft[(size_t) i] = f->processSample (expectedLeft[(size_t) i], 0);
                    expectedRight[(size_t) i] = f->processSample (expectedRight[(size_t) i], 1);
                }

            // A new runner is built from the sections for each stretch and writes its state back
            // afterwards. Every stretch after the first therefore checks that the state survives
            // this round trip, bit for bit.
            typename BiquadFilter<float>::template Staggered<count> run (sections);
            run.process (left.data(), right.data(), length);
            run.storeState (sections);

            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (left[(size_t) i], expectedLeft[(size_t) i]) << count << " sections, stretch of " << length << ", sample " << i;
                ASSERT_EQ (right[(size_t) i], expectedRight[(size_t) i]) << count << " sections, stretch of " << length << ", sample " << i;
            }
            position += length;
        }
    };

    check (std::integral_constant<size_t, 1>());
    check (std::integral_constant<size_t, 2>());
    check (std::integral_constant<size_t, 7>());
    check (std::integral_constant<size_t, 11>());
}

TEST (BiquadFilter, DivisionsByFixedDivisorsGiveTheQuotientsBits)
{
    // Divisors like the filters' (2 Q, an amplitude, 1) and awkward ones,
    // numerators across the range the callers keep to (every 65521st float of
    // either sign in [2^-100, 2^100], and 0): the bits of the float division.
    const __m128 divisors[] = { _mm_setr_ps (1.0030922f, 1.0284152f, 2.5f, 1.0f), _mm_setr_ps (3.0f, 7.62f, 1.1547819f, 0x1p-20f),
                                _mm_setr_ps (0x1p20f, 1.9999999f, 1.0000001f, 0.33333334f) };
    // Each group of four divisors must be accepted as fixed before divide is trusted to match. The
    // lanes cover values near 1, powers of two at both ends (2^-20 and 2^20), and values just
    // below 2 and just above 1.
    for (const auto& d : divisors)
    {
        ASSERT_TRUE (FixedDivisors::isFixedDivisor (FourLanes (d)));
        const FixedDivisors fixed { FourLanes (d) };
        const auto check = [&] (__m128 numerators)
        {
            // memcmp compares the stored bits, so a difference in rounding or in the sign of zero
            // fails; the message shows lane 0 only.
            ASSERT_TRUE (FixedDivisors::dividesExactly (FourLanes (numerators)));
            alignas (16) float expected[4], computed[4];
            _mm_store_ps (expected, _mm_div_ps (numerators, d));
            _mm_store_ps (computed, fixed.divide (FourLanes (numerators)).v);
            ASSERT_EQ (std::memcmp (expected, computed, sizeof (expected)), 0) << expected[0] << " " << computed[0];
        };

        check (_mm_setzero_ps());
        // Bit patterns step by 65521, and each is paired with the pattern 32767 above it. The loop
        // stops 32768 below its bound so that partner stays inside too, and lanes (x, -y, y, -x)
        // give both signs of both values.
        for (uint32_t bits = 0x0d800000u; bits <= 0x71800000u - 32768u; bits += 65521u)
        {
            const uint32_t other = bits + 32767u;
            float x, y;
            std::memcpy (&x, &bits, sizeof (x));
            std::memcpy (&y, &other, sizeof (y));
            check (_mm_setr_ps (x, -y, y, -x));
        }
    }

    // Rejections: a numerator below the range (2^-101), a NaN numerator, and a divisor of 2^21,
    // while 2^20 was accepted above.
    EXPECT_FALSE (FixedDivisors::dividesExactly (FourLanes (_mm_setr_ps (1.0f, 0x1p-101f, 1.0f, 1.0f))));
    EXPECT_FALSE (FixedDivisors::dividesExactly (FourLanes (_mm_setr_ps (1.0f, 1.0f, NAN, 1.0f))));
    EXPECT_FALSE (FixedDivisors::isFixedDivisor (FourLanes (_mm_setr_ps (1.0f, 1.0f, 1.0f, 0x1p21f))));
}

TEST (BiquadFilter, SkewedSectionsMatchRetuningSampleBySample)
{
    // Sections given other coefficients at every sample, run skewed over
    // stretches shorter and longer than the chain (the state carried across):
    // the output and the state are those of retuning each section before
    // each sample and running the sections in turn.
    auto check = [&] (auto sectionCount)
    {
        constexpr size_t count = decltype (sectionCount)::value;
        using Skewed = typename BiquadFilter<float>::template Skewed<count>;
        // Section k's frequency rises 37 Hz per absolute sample from 1500 + 700 k Hz. With 11
        // sections the run covers 132 samples, so section 10 ends near 1500 + 7000 + 37 * 131 =
        // 13347 Hz, below half the 48 kHz rate.
        const auto frequencyOf = [] (size_t section, int sample) { return 1500.0f + 700.0f * (float) section + 37.0f * (float) sample; };
        const auto qOf = [] (size_t section) { return 0.55f + 0.15f * (float) section; };

        std::vector<TwoPoleLowPassFilter<float>> skewed (count), inTurn (count);
        for (auto* chain : { &skewed, &inTurn })
            for (auto& f : *chain)
            {
                f.prepare (48000.0f);
                // Initial tuning only. inTurn is retuned before every sample, and the skewed run
                // takes its coefficients from the callback.
                f.setParameters (1000.0f, 0.7f, 0.0f);
            }
        BiquadFilter<float>* sections[count];
        for (size_t k = 0; k < count; ++k)
            sections[k] = &skewed[k];

        int position = 0;
        for (int length : { 1, 5, (int) count, (int) count + 1, 100, 0, 3 })
        {
            std::vector<float> left, right;
            fillRun (left, right, position, length);
            auto expectedLeft = left, expectedRight = right;
            for (int i = 0; i < length; ++i)
                for (size_t k = 0; k < count; ++k)
                {
                    // Reference: before each sample every section is retuned to its design for
                    // that absolute sample, and the sample then passes through the sections in
                    // order.
                    inTurn[k].setParameters (frequencyOf (k, position + i), qOf (k), 0.0f);
                    expectedLeft[(size_t) i] = inTurn[k].processSample (expectedLeft[(size_t) i], 0);
                    expectedRight[(size_t) i] = inTurn[k].processSample (expectedRight[(size_t) i], 1);
                }

            // Lanes beyond the chain get a design of their own; lanes outside the stretch any finite one.
            Skewed run (sections);
            // The callback gets a step t and a group index m as a compile-time constant. It
            // returns coefficients for sections k = 4m + lane, lane 0 to 3.
            run.process (left.data(), right.data(), length, [&] (int t, auto vector)
            {
                constexpr size_t m = decltype (vector)::value;
                alignas (16) float c[5][4];
                for (size_t lane = 0; lane < 4; ++lane)
                {
                    const size_t k = 4 * m + lane;
                    // The callback gives section k at step t the design for sample t - k, clamped
                    // into the stretch. Example: t = 5, m = 1, lane 2 gives k = 6 and sample -1,
                    // clamped to 0; on a stretch of length 0 the upper bound is max(-1, 0) = 0.
                    const int sample = std::clamp (t - (int) k, 0, std::max (length - 1, 0));
                    TwoPoleLowPassFilter<float> design;
                    design.prepare (48000.0f);
                    design.setParameters (frequencyOf (k, position + sample), qOf (k), 0.0f);
                    const auto d = design.getCoefficients();
                    c[0][lane] = d.b0; c[1][lane] = d.b1; c[2][lane] = d.b2; c[3][lane] = d.a1; c[4][lane] = d.a2;
                }
                return typename BiquadFilter<float>::FourCoefficients { FourLanes::load (c[0]), FourLanes::load (c[1]), FourLanes::load (c[2]),
                                                                        FourLanes::load (c[3]), FourLanes::load (c[4]) };
            });
            // State goes back to the sections after each stretch, and the next stretch builds a
            // new runner from them.
            run.storeState (sections);

            for (int i = 0; i < length; ++i)
            {
                ASSERT_EQ (left[(size_t) i], expectedLeft[(size_t) i]) << count << " sections, stretch of " << length << ", sample " << i;
                ASSERT_EQ (right[(size_t) i], expectedRight[(size_t) i]) << count << " sections, stretch of " << length << ", sample " << i;
            }
            position += length;
        }

        // The state handed back is that of the sections run in turn.
        for (size_t k = 0; k < count; ++k)
        {
            // Both chains are retuned alike and fed zeros on both channels, so the outputs depend
            // only on the state left by the runs. They must match exactly.
            skewed[k].setParameters (900.0f, 0.8f, 0.0f);
            inTurn[k].setParameters (900.0f, 0.8f, 0.0f);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (skewed[k].processSample (0.0f, ch), inTurn[k].processSample (0.0f, ch)) << "section " << k;
        }
    };

    check (std::integral_constant<size_t, 1>());
    check (std::integral_constant<size_t, 4>());
    check (std::integral_constant<size_t, 6>());
    check (std::integral_constant<size_t, 11>());
}
#endif

TEST (BiquadFilter, FastSineAndCosineTogetherMatchTheApproximations)
{
    // Every 4099th float from -4 to 4 and the ends of the range: the packed
    // forms give the bits of juce::dsp::FastMathApproximations::sin and ::cos.
    std::vector<float> angles { -juce::MathConstants<float>::pi, juce::MathConstants<float>::pi, 0.0f, -0.0f, 1.0e-20f };
    // Every 4099th bit pattern from 0 up to the one for 4, each with its negation, added to ±pi,
    // both zeros and a tiny angle.
    for (uint32_t bits = 0; bits < 0x40800000u; bits += 4099u)
    {
        float w;
        std::memcpy (&w, &bits, sizeof (w));
        angles.push_back (w);
        angles.push_back (-w);
    }

    // Angles are taken four at a time to feed the packed form. Both forms are compared by bits
    // with JUCE's FastMathApproximations.
    for (size_t i = 0; i + 4 <= angles.size(); i += 4)
    {
#if defined(__SSE2__)
        // The four-lane form is checked only on SSE2 builds; the scalar form is checked on every
        // build.
        FourLanes sines, cosines;
        BiquadMath::fastSinCos (FourLanes::load (angles.data() + i), sines, cosines);
        alignas (16) float s4[4], c4[4];
        sines.store (s4);
        cosines.store (c4);
#endif
        for (size_t j = 0; j < 4; ++j)
        {
            const float w = angles[i + j];
            const float expectedSin = juce::dsp::FastMathApproximations::sin (w);
            const float expectedCos = juce::dsp::FastMathApproximations::cos (w);
            float s, c;
            BiquadMath::fastSinCos (w, s, c);
            ASSERT_EQ (std::memcmp (&s, &expectedSin, 4), 0) << w;
            ASSERT_EQ (std::memcmp (&c, &expectedCos, 4), 0) << w;
#if defined(__SSE2__)
            ASSERT_EQ (std::memcmp (&s4[j], &expectedSin, 4), 0) << w;
            ASSERT_EQ (std::memcmp (&c4[j], &expectedCos, 4), 0) << w;
#endif
        }
    }
}
