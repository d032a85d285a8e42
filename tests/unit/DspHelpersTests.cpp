#include "Dsp/DspHelpers.h"
#include "Dsp/Exponential.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

TEST (DspHelpers, DecibelsToGain)
{
    struct Case
    {
        float decibels;
        double expected;
    };
    const Case cases[] = {
        { 0.0f, 1.0 }, { 20.0f, 10.0 }, { -20.0f, 0.1 }, { -6.0f, 0.5011872336272722 },
        { 12.5f, 4.216965034285822 }, { -119.9f, 1.0115794542598985e-6 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (DspHelpers::decibelsToGain (c.decibels), c.expected, c.expected * 1.0e-5) << c.decibels;

    // 0 dB is exactly unity; -120 dB and below are exactly silent.
    EXPECT_EQ (DspHelpers::decibelsToGain (0.0f), 1.0f);
    EXPECT_EQ (DspHelpers::decibelsToGain (-120.0f), 0.0f);
    EXPECT_EQ (DspHelpers::decibelsToGain (-500.0f), 0.0f);
    EXPECT_GT (DspHelpers::decibelsToGain (std::nextafter (-120.0f, 0.0f)), 0.0f);
}

TEST (DspHelpers, QuarterSplitGivesEachStageItsQuarter)
{
    struct Case
    {
        float amount;
        float shares[4];
    };
    const Case cases[] = {
        { 0.0f, { 0.0f, 0.0f, 0.0f, 0.0f } },
        { 0.125f, { 0.5f, 0.0f, 0.0f, 0.0f } },
        { 0.25f, { 1.0f, 0.0f, 0.0f, 0.0f } },
        { 0.3f, { 1.0f, std::fma (4.0f, 0.3f, -1.0f), 0.0f, 0.0f } },
        { 0.625f, { 1.0f, 1.0f, 0.5f, 0.0f } },
        { 0.75f, { 1.0f, 1.0f, 1.0f, 0.0f } },
        { 1.0f, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { -0.5f, { 0.0f, 0.0f, 0.0f, 0.0f } },
        { 1.5f, { 1.0f, 1.0f, 1.0f, 1.0f } },
    };
    for (const auto& c : cases)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (DspHelpers::quarterSplit (c.amount, k), c.shares[k]) << c.amount << " stage " << k;

    // The shares add up to 4x inside the range.
    for (float x = 0.0f; x <= 1.0f; x += 0.01f)
    {
        float total = 0.0f;
        for (int k = 0; k < 4; ++k)
            total += DspHelpers::quarterSplit (x, k);
        EXPECT_NEAR (total, 4.0f * x, 1.0e-5f);
    }
}

TEST (DspHelpers, ArctanSaturatorFollowsTheArctangentCurve)
{
    // Amount 0 leaves the sample alone; amount 1 gives the polynomial curve,
    // which stays close to (4 / pi) atan (s) over -1..1 and is odd.
    for (float s = -1.0f; s <= 1.0f; s += 0.0625f)
    {
        EXPECT_EQ (DspHelpers::arctanSaturate (s, 0.0f), s);
        const float shaped = DspHelpers::arctanSaturate (s, 1.0f);
        EXPECT_NEAR (shaped, 1.2732395 * std::atan ((double) s), 2.0e-3) << s;
        EXPECT_EQ (DspHelpers::arctanSaturate (-s, 1.0f), -shaped);
    }

    // Full scale maps to full scale; half the amount blends halfway.
    EXPECT_NEAR (DspHelpers::arctanSaturate (1.0f, 1.0f), 1.0f, 1.0e-6f);
    const float half = DspHelpers::arctanSaturate (0.5f, 0.5f);
    EXPECT_NEAR (half, 0.5f * (0.5f + DspHelpers::arctanSaturate (0.5f, 1.0f)), 1.0e-6f);
}

TEST (DspHelpers, ArctanSaturatorGivesEveryLaneTheScalarBits)
{
    // The pair and four-lane forms against the float form over the levels the
    // stages feed it (every 997th float up to 16 in magnitude, both signs,
    // and the ends) and amounts from 0 to 1, lane by lane and bit for bit.
    using Pair = Harmolant::StereoPair<float>;
    std::vector<float> samples { 0.0f, -0.0f, 1.0f, -1.0f, 16.0f, -16.0f, 1.0e-30f };
    for (uint32_t bits = 0; bits < 0x41800000u; bits += 997u)
    {
        float s;
        std::memcpy (&s, &bits, sizeof (s));
        samples.push_back (s);
        samples.push_back (-s);
    }
    const float amounts[] = { 0.0f, 1.0e-6f, 0.25f, 0.5f, 0.7312f, 0.999999f, 1.0f };

    const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; };

    for (size_t i = 0; i + 4 <= samples.size(); i += 4)
    {
        const float* s = samples.data() + i;
        const float amount[4] = { amounts[i % 7], amounts[(i + 2) % 7], amounts[(i + 3) % 7], amounts[(i + 5) % 7] };
        float expected[4];
        for (size_t j = 0; j < 4; ++j)
            expected[j] = DspHelpers::arctanSaturate (s[j], amount[j]);

        const auto pair = DspHelpers::arctanSaturate (Pair::of (s[0], s[1]), Pair::of (amount[0], amount[1]));
        ASSERT_TRUE (same (pair.left(), expected[0]) && same (pair.right(), expected[1])) << s[0] << ", " << s[1];

#if defined(__SSE2__)
        float four[4];
        DspHelpers::arctanSaturate (Harmolant::FourLanes::load (s), Harmolant::FourLanes::load (amount)).store (four);
        for (size_t j = 0; j < 4; ++j)
            ASSERT_TRUE (same (four[j], expected[j])) << "sample " << s[j] << ", amount " << amount[j] << ": " << four[j] << " / " << expected[j];
#endif
    }
}

TEST (DspHelpers, ArctanSaturatorSumsInDoublePrecision)
{
    // The (pi / 4) s term is formed in double and rounded once with the
    // polynomial term, which a float-only sum does not reproduce for every s.
    int differing = 0;
    for (int i = 1; i < 1000; ++i)
    {
        const float s = (float) i / 1000.0f;
        const float magnitude = std::abs (s);
        const float curve = (s * (1.0f - magnitude)) * (0.2447f + 0.0663f * magnitude);
        const float inFloat = 0.7853982f * s + curve;
        const float viaDouble = (float) (0.7853981633974483 * (double) s + (double) curve);
        const float expected = s - 1.0f * (s - 1.2732395f * viaDouble);
        EXPECT_EQ (DspHelpers::arctanSaturate (s, 1.0f), expected);
        differing += inFloat != viaDouble ? 1 : 0;
    }
    EXPECT_GT (differing, 0);
}

TEST (DspHelpers, ThreadRandomIsPerThreadAndSeedable)
{
    auto& mine = DspHelpers::threadRandom();
    EXPECT_EQ (&mine, &DspHelpers::threadRandom());

    juce::Random* other = nullptr;
    std::thread t ([&] { other = &DspHelpers::threadRandom(); });
    t.join();
    EXPECT_NE (&mine, other);

    mine.setSeed (1234);
    const float a = mine.nextFloat();
    mine.setSeed (1234);
    EXPECT_EQ (mine.nextFloat(), a);
}

TEST (DspHelpers, PerSampleCacheRecomputesOnlyOnExactChange)
{
    DspHelpers::PerSampleCache cache;
    struct Step
    {
        float value;
        bool update;
    };
    const Step steps[] = {
        { 0.0f, true }, { 0.0f, false }, { std::nextafter (0.0f, 1.0f), true }, { 0.5f, true },
        { 0.5f, false }, { -1.0f, true }, { -1.0f, false }, { NAN, true }, { NAN, true },
    };
    for (const auto& s : steps)
        EXPECT_EQ (cache.needsUpdate (s.value), s.update) << s.value;

    // After reset, -1 is what it remembers: even a first value of 0 computes.
    cache.needsUpdate (0.25f);
    cache.reset();
    EXPECT_TRUE (cache.needsUpdate (0.25f));
    cache.reset();
    EXPECT_FALSE (cache.needsUpdate (-1.0f));
}

TEST (DspHelpers, FusedMultiplyAddRoundsOnceLikeTheLibrary)
{
    // Cases where one rounding and two differ, an exact zero, and infinities.
    const float up = 1.0f + 0x1.0p-23f, down = 1.0f - 0x1.0p-23f;
    struct Case
    {
        float a, b, c;
    };
    const Case cases[] = {
        { up, down, -1.0f },                    // exact product 1 - 2^-46: fused -2^-46, unfused 0
        { 0.1f, 10.0f, -1.0f }, { 3.0f, 1.0f / 3.0f, -1.0f },
        { 2.0f, 3.0f, 4.0f }, { -2.0f, 3.0f, 6.0f },
        { 1.0e30f, 1.0e10f, -INFINITY }, { 0.0f, INFINITY, 1.0f },
    };
    for (const auto& c : cases)
    {
        const float expected = std::fma (c.a, c.b, c.c);
        const float actual = DspHelpers::fusedMultiplyAdd (c.a, c.b, c.c);
        EXPECT_TRUE (std::memcmp (&expected, &actual, sizeof (float)) == 0 || (std::isnan (expected) && std::isnan (actual)))
            << c.a << " * " << c.b << " + " << c.c << ": " << actual << " instead of " << expected;
    }
    EXPECT_EQ (DspHelpers::fusedMultiplyAdd (up, down, -1.0f), -0x1.0p-46f);

    // Operand roles: a and b multiply, c adds; the pair form does the same in each lane.
    using Pair = Harmolant::StereoPair<float>;
    juce::Random random (7);
    for (int i = 0; i < 10000; ++i)
    {
        const float a = random.nextFloat() * 4.0f - 2.0f, b = random.nextFloat() * 4.0f - 2.0f, c = random.nextFloat() - 0.5f;
        ASSERT_EQ (DspHelpers::fusedMultiplyAdd (a, b, c), std::fma (a, b, c)) << a << " " << b << " " << c;

        const auto pair = DspHelpers::fusedMultiplyAdd (Pair::of (a, b), Pair::of (b, c), Pair::of (c, a));
        ASSERT_EQ (pair.left(), std::fma (a, b, c));
        ASSERT_EQ (pair.right(), std::fma (b, c, a));
    }
    const auto exact = DspHelpers::fusedMultiplyAdd (Pair::of (up, 1.0f), Pair::of (down, 1.0f), Pair::of (-1.0f, -1.0f));
    EXPECT_EQ (exact.left(), -0x1.0p-46f);
    EXPECT_EQ (exact.right(), 0.0f);
}

TEST (DspHelpers, ExponentialOfPairMatchesTheLibrary)
{
    // Every 9973rd float up to 100 in magnitude (the in-line range ends at
    // 88), the ends of that range, and values that are not numbers: each lane
    // is std::exp of its own value, bit for bit. (The whole float range was
    // checked once; this keeps a sample of it.)
    std::vector<float> values { 0.0f, -0.0f, 88.0f, -88.0f, std::nextafter (88.0f, 0.0f), -103.9f, 89.0f, INFINITY, -INFINITY, NAN };
    for (uint32_t bits = 0; bits < 0x42c80000u; bits += 9973u)
    {
        float v;
        std::memcpy (&v, &bits, sizeof (v));
        values.push_back (v);
        values.push_back (-v);
    }

    for (size_t i = 0; i + 1 < values.size(); ++i)
    {
        const float a = values[i], b = values[i + 1];
        std::vector<Harmolant::StereoPair<float>> results { DspHelpers::exponentialOfPair (Harmolant::StereoPair<float>::of (a, b)) };
        if (DspHelpers::Detail::pairExponentialInline) // the processor runs it, and it agreed at start-up
            results.push_back (DspHelpers::exponentialOfPairInline (Harmolant::StereoPair<float>::of (a, b)));

        for (const auto& pair : results)
        {
            const float expectedA = std::exp (a), expectedB = std::exp (b), gotA = pair.left(), gotB = pair.right();
            ASSERT_TRUE (std::memcmp (&gotA, &expectedA, 4) == 0 || (std::isnan (gotA) && std::isnan (expectedA))) << a;
            ASSERT_TRUE (std::memcmp (&gotB, &expectedB, 4) == 0 || (std::isnan (gotB) && std::isnan (expectedB))) << b;
        }
    }
}
