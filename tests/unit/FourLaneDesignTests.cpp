// The filter designs worked out four at a time must give, lane by lane, the
// very bits the one-at-a-time designs give: the stages that use them switch
// between the two ways freely.
#include <gtest/gtest.h>

#include <cstring>

#include "BiquadFilter.h"
#include "Engine/CassetteFilterDesigns.h"
#include "Engine/VinylStage.h"

#include <cmath>
#include <vector>

using namespace Harmolant;

namespace
{
// Compares the object representations rather than using ==, so 0.0 and -0.0 count as different and
// two NaNs with identical bits count as equal; "the very bits" is the standard for every check
// here.
template <typename T>
bool sameBits (T a, T b)
{
    return std::memcmp (&a, &b, sizeof (T)) == 0;
}

// Checks all five coefficients, b0, b1, b2, a1 and a2; on failure it prints each as "four-lane
// value / single value" so the differing lane's numbers can be read straight from the log.
template <typename T>
::testing::AssertionResult sameCoefficients (const typename BiquadFilter<T>::Coefficients& a,
                                             const typename BiquadFilter<T>::Coefficients& b)
{
    if (sameBits (a.b0, b.b0) && sameBits (a.b1, b.b1) && sameBits (a.b2, b.b2) && sameBits (a.a1, b.a1) && sameBits (a.a2, b.a2))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "b0 " << a.b0 << " / " << b.b0 << ", b1 " << a.b1 << " / " << b.b1 << ", b2 " << a.b2
                                         << " / " << b.b2 << ", a1 " << a.a1 << " / " << b.a1 << ", a2 " << a.a2 << " / " << b.a2;
}

// Checks the stored settings before the coefficients, so a lane that was designed for the wrong
// frequency, Q or gain is reported as that, not as a coefficient mismatch.
template <typename T>
::testing::AssertionResult sameDesign (const typename BiquadFilter<T>::Design& a, const typename BiquadFilter<T>::Design& b)
{
    if (! (sameBits (a.frequency, b.frequency) && sameBits (a.q, b.q) && sameBits (a.gainDecibels, b.gainDecibels)))
        return ::testing::AssertionFailure() << "settings " << a.frequency << ", " << a.q << ", " << a.gainDecibels << " / "
                                             << b.frequency << ", " << b.q << ", " << b.gainDecibels;

    return sameCoefficients<T> (a.coefficients, b.coefficients);
}

// Rates and four values per case: ordinary values, repeated ones, and the ends.
constexpr float rates[] = { 44100.0f, 48000.0f, 96000.0f };
} // namespace

// The float low-pass designs four cut-offs that share one Q into four Coefficients, and each lane
// must equal a single design made with setParameters at gain 0.
TEST (FourLaneDesigns, LowPassCutoffsMatchOneAtATime)
{
    // Each row holds four values: spread-out cut-offs, a row with a repeated value and near
    // neighbours, and extremes; 21829.5 is 0.495 × 44100.
    const float cutoffSets[][4] = { { 20.0f, 440.0f, 3527.0f, 21500.0f },
                                    { 1000.0f, 1000.0f, 1000.5f, 999.5f },
                                    { 0.01f, 5.0f, 21829.5f, 21000.0f } };
    const float qs[] = { 0.541f, 0.75f, 1.05f, 1.306f };

    for (float rate : rates)
        for (const auto& cutoffs : cutoffSets)
            for (float q : qs)
            {
                TwoPoleLowPassFilter<float> four;
                four.prepare (rate);
                BiquadFilter<float>::Coefficients designs[4];
                four.coefficientsOfFour (cutoffs, q, designs);

                for (size_t j = 0; j < 4; ++j)
                {
                    TwoPoleLowPassFilter<float> one;
                    one.prepare (rate);
                    one.setParameters (cutoffs[j], q, 0.0f);
                    EXPECT_TRUE (sameCoefficients<float> (designs[j], one.getCoefficients()))
                        << "rate " << rate << ", cut-off " << cutoffs[j] << ", Q " << q;
                }
            }
}

// Unlike the low-pass case, each lane here has its own Q, and the result comes back as five rows
// of four lanes rather than as Coefficients.
TEST (FourLaneDesigns, HighPassCutoffsAndQsMatchOneAtATime)
{
    // The Vinyl stages' double-precision high-pass: cut-offs from 10 Hz to
    // the stages' limit, each with its own Q.
    const double cutoffSets[][4] = { { 10.0, 20.0, 79.8, 450.0 }, { 345.0, 345.0, 345.5, 3000.0 }, { 1.0, 5000.0, 10900.0, 47500.0 } };
    const double qs[][4] = { { 0.79, 0.93, 1.58, 0.5 }, { 0.7071, 0.7071, 2.5, 0.1 } };

    for (double rate : { 22050.0, 44100.0, 96000.0 })
        for (const auto& cutoffs : cutoffSets)
            for (const auto& q : qs)
            {
                TwoPoleHighPassFilter<double> four;
                four.prepare (rate);
                // Coefficient-major layout: designs[k][j] is coefficient k of lane j, so the lanes
                // are rebuilt column by column below.
                double designs[5][4];
                four.coefficientsOfFour (cutoffs, q, designs);

                for (size_t j = 0; j < 4; ++j)
                {
                    // Lanes above 0.495 × rate are not compared against a single design. For
                    // example, 47500 Hz is skipped at 44.1 kHz (limit 21829.5) but kept at 96 kHz
                    // (limit 47520), and 10900 Hz is kept at 22.05 kHz (limit 10914.75).
                    if (cutoffs[j] > 0.495 * rate)
                        continue;
                    TwoPoleHighPassFilter<double> one;
                    one.prepare (rate);
                    one.setParameters (cutoffs[j], q[j], 0.0);
                    // Rows 0 to 4 of column j fill the Coefficients aggregate in its member order.
                    const BiquadFilter<double>::Coefficients d { designs[0][j], designs[1][j], designs[2][j], designs[3][j], designs[4][j] };
                    EXPECT_TRUE (sameCoefficients<double> (d, one.getCoefficients())) << "rate " << rate << ", cut-off " << cutoffs[j] << ", Q " << q[j];
                }
            }
}

TEST (FourLaneDesigns, VinylStageGlidingMatchesRetuningSampleBySample)
{
    // A stage gliding through process (its designs worked out four amounts at
    // a time) against a twin retuned before every sample (withSteadyRun, one
    // sample at a time: the amount's next value, its coefficients, the
    // filters), for each combination of the peak and the shelf, at rates
    // where the stage's frequency limit bites and where it does not.
    struct Config
    {
        bool peak, shelf, quarterRoot;
    };
    // Each peak/shelf on-off combination appears once, and quarterRootHighPass is switched on for
    // two of the four.
    const Config configs[] = { { true, true, false }, { false, true, true }, { true, false, false }, { false, false, true } };

    for (int rate : { 22050, 44100, 96000 })
        for (const auto& config : configs)
        {
            VinylStage gliding, stepped;
            for (auto* stage : { &gliding, &stepped })
            {
                // Both twins get identical settings before prepare, so any difference in output
                // can only come from gliding in process versus retuning one sample at a time.
                stage->outputGainPerUnit = 3.25f;
                stage->lowPassEnd = 7400.0f;
                stage->lowPassEndQ = 0.93f;
                stage->highPassEnd = 345.0f;
                stage->highPassEndQ = 0.93f;
                stage->peakGain = 0.5f;
                stage->shelfFrequency = 16000.0f;
                stage->shelfGain = -4.0f;
                stage->peakEnabled = config.peak;
                stage->shelfEnabled = config.shelf;
                stage->quarterRootHighPass = config.quarterRoot;
                stage->prepare (rate);
            }

            // A running sample index across all blocks and targets, so the signal stays continuous
            // and failures report an absolute sample number.
            int position = 0;
            // The first sine is shifted by the channel number in radians, so left and right
            // differ.
            const auto signal = [] (int i, int channel) { return (float) (0.6 * std::sin (0.071 * i + channel) + 0.3 * std::sin (0.9 * i)); };

            // Targets include a full-range move, a return to 0.3, and a step of only 0.0001, to
            // catch differences in the glide's tiny increments.
            for (float target : { 0.0f, 1.0f, 0.3f, 0.3001f, 0.0f })
            {
                gliding.setAmount (target);
                stepped.setAmount (target);

                // A block of 7 is not a multiple of four, so the blocks that follow start off the
                // four-sample grid. After the first target, position is 1407, which is 3 mod 4.
                for (int length : { 100, 7, 1300 })
                {
                    juce::AudioBuffer<float> buffer (2, length);
                    // The same samples go into the buffer, which the gliding stage processes in
                    // place, and into left and right, which the stepped twin rewrites in place.
                    std::vector<float> left ((size_t) length), right ((size_t) length);
                    for (int i = 0; i < length; ++i)
                    {
                        buffer.setSample (0, i, left[(size_t) i] = signal (position + i, 0));
                        buffer.setSample (1, i, right[(size_t) i] = signal (position + i, 1));
                    }

                    gliding.process (buffer);
                    for (int i = 0; i < length; ++i)
                        stepped.withSteadyRun ([&] (auto& run)
                        {
                            // Each sample gets its own withSteadyRun call, so the stepped twin
                            // retunes before every sample; the processed pair is stored back at
                            // index i.
                            run.process (Harmolant::StereoPair<float>::at (left.data(), right.data(), i)).storeAt (left.data(), right.data(), i);
                        });

                    for (int i = 0; i < length; ++i)
                    {
                        // An ASSERT ends the case at the first mismatch, because once the filter
                        // states diverge every later sample would also fail. The config number is
                        // the Config's index in configs.
                        ASSERT_TRUE (sameBits (buffer.getSample (0, i), left[(size_t) i]))
                            << "rate " << rate << ", config " << (&config - configs) << ", target " << target << ", sample " << position + i;
                        ASSERT_TRUE (sameBits (buffer.getSample (1, i), right[(size_t) i]))
                            << "rate " << rate << ", config " << (&config - configs) << ", target " << target << ", sample " << position + i;
                    }
                    position += length;
                }
            }
        }
}

TEST (FourLaneDesigns, PeakAndHighShelfGainsMatchOneAtATime)
{
    // The rows cover negative, zero and positive gains, a repeated value and its negation, the
    // extremes -120 and 24, a tiny 0.001, and both signed zeros.
    const float gainSets[][4] = { { -9.6f, -1.5f, 0.0f, 7.48f }, { 2.5f, 2.5f, -2.5f, 0.001f }, { -120.0f, 24.0f, -0.0f, 4.82f } };

    for (float rate : rates)
        for (const auto& gains : gainSets)
        {
            PeakFilter<float> peaks;
            HighShelfFilter<float> shelves;
            peaks.prepare (rate);
            shelves.prepare (rate);
            BiquadFilter<float>::Coefficients peakDesigns[4], shelfDesigns[4];
            // The frequency and Q are fixed for all four lanes; only the gain varies per lane.
            peaks.coefficientsForGains (3490.0f, 0.46f, gains, peakDesigns);
            shelves.coefficientsForGains (9884.0f, 0.5f, gains, shelfDesigns);

            for (size_t j = 0; j < 4; ++j)
            {
                PeakFilter<float> peak;
                HighShelfFilter<float> shelf;
                peak.prepare (rate);
                shelf.prepare (rate);
                peak.setParameters (3490.0f, 0.46f, gains[j]);
                shelf.setParameters (9884.0f, 0.5f, gains[j]);
                EXPECT_TRUE (sameCoefficients<float> (peakDesigns[j], peak.getCoefficients())) << "peak, rate " << rate << ", gain " << gains[j];
                EXPECT_TRUE (sameCoefficients<float> (shelfDesigns[j], shelf.getCoefficients())) << "shelf, rate " << rate << ", gain " << gains[j];
            }
        }
}

// designFour fills four Sets through pointers from four bakes, and each Set must equal what design
// gives for that bake alone.
TEST (FourLaneDesigns, CassetteDesignsOfFourBakesMatchOneAtATime)
{
    // Bakes at which some low-passes sit at their cap and some do not, a
    // repeated bake, and the ends of the range.
    const float bakeSets[][4] = { { 0.0f, 0.3f, 0.6f, 1.0f }, { 0.25f, 0.25f, 0.9f, 0.000001f } };

    for (int rate : { 22050, 44100, 48000, 96000 })
        for (const auto& bakes : bakeSets)
        {
            CassetteFilterDesigns four, one;
            four.prepare (rate, 4);
            one.prepare (rate, 4);

            CassetteFilterDesigns::Set sets[4], expected;
            // The targets are passed as pointers, so the four results need not be contiguous; here
            // they are simply consecutive elements of sets.
            CassetteFilterDesigns::Set* const targets[] = { &sets[0], &sets[1], &sets[2], &sets[3] };
            four.designFour (bakes, targets);

            for (size_t j = 0; j < 4; ++j)
            {
                // expected is overwritten for each lane, so only the current bake's single design
                // is compared.
                one.design (bakes[j], expected);
                const auto& got = sets[j];
                // The trace adds rate and bake to every failure in this lane, including those
                // raised inside the lambda below.
                SCOPED_TRACE (::testing::Message() << "rate " << rate << ", bake " << bakes[j]);

                // forEachPlace passes each position as a compile-time index, which allows std::get
                // and SampleAt. As a result, each filter is compared at its own sample type, which
                // may differ along the chain.
                CassetteFilterChain::forEachPlace (
                    [&] (auto place)
                    {
                        using Number = CassetteFilterChain::SampleAt<place>;
                        EXPECT_TRUE (sameDesign<Number> (std::get<place> (got.designs), std::get<place> (expected.designs)))
                            << "filter " << place << " of the chain";
                    });

                // The pair form the stages read.
                EXPECT_EQ (std::memcmp (&got.pairs, &expected.pairs, sizeof (got.pairs)), 0) << "pair form";
            }
        }
}
