#include "Dsp/ModulationGenerator.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

namespace
{
    // Generators are about 64 KB each; keep them off the test's stack.
    std::unique_ptr<ModulationGenerator> makeGenerator (int sampleRate, juce::int64 seed = 7)
    {
        auto generator = std::make_unique<ModulationGenerator>();
        generator->setRandomSeed (seed);
        generator->prepare (sampleRate, 512);
        return generator;
    }

    float signedDraw (juce::Random& random) { return 2.0f * random.nextFloat() - 1.0f; }
}

TEST (ModulationGenerator, DefaultCosineOnTheInternalPhase)
{
    auto generator = makeGenerator (48000);
    EXPECT_NEAR (generator->getNextValue (1, -1.0f), 1.0f, 1.0e-6f);

    float value = 0.0f;
    for (int i = 1; i <= 24000; ++i)
        value = generator->getNextValue (1, -1.0f);
    EXPECT_NEAR (value, -1.0f, 1.0e-4f); // half a second later

    for (int i = 0; i < 12000; ++i)
        value = generator->getNextValue (1, -1.0f);
    EXPECT_NEAR (value, 0.0f, 2.0e-3f); // three quarters of the period
    for (int i = 0; i < 12000; ++i)
        value = generator->getNextValue (1, -1.0f);
    EXPECT_NEAR (value, 1.0f, 1.0e-4f); // one full period
}

TEST (ModulationGenerator, WaveformShapesAtGivenPhases)
{
    struct Case
    {
        int waveform;
        float phase, value;
    };
    const Case cases[] = {
        { 1, 0.0f, 1.0f }, { 1, 0.5f, -1.0f }, { 1, 0.25f, 0.0f }, { 1, 1.0f, 1.0f },
        { 2, 0.3f, -0.4f }, { 2, 1.0f, 1.0f }, { 3, 0.3f, 0.4f }, { 3, 0.0f, 1.0f },
        { 4, 0.0f, -1.0f }, { 4, 0.25f, 0.0f }, { 4, 0.5f, 1.0f }, { 4, 0.75f, 0.0f },
        { 5, 0.5f, -1.0f }, { 5, 0.51f, 1.0f },
        { 0, 0.3f, -1.0f }, { 10, 0.3f, -1.0f }, { -3, 0.3f, -1.0f },
    };
    for (const auto& c : cases)
    {
        auto generator = makeGenerator (44100);
        EXPECT_NEAR (generator->getNextValue (c.waveform, c.phase), c.value, 1.0e-5f)
            << "waveform " << c.waveform << " at " << c.phase;
    }
}

TEST (ModulationGenerator, UnknownWaveformGivesOffsetMinusDepth)
{
    auto generator = makeGenerator (44100);
    generator->setDepth (50.0f, true);
    generator->setOffset (20.0f, true);
    EXPECT_NEAR (generator->getNextValue (42, -1.0f), 0.2f - 0.5f, 1.0e-6f);
}

TEST (ModulationGenerator, PhaseArgumentLeavesTheInternalPhaseAlone)
{
    auto plain = makeGenerator (48000);
    auto interleaved = makeGenerator (48000);
    plain->setRate (3.0f, true);
    interleaved->setRate (3.0f, true);

    for (int i = 0; i < 5000; ++i)
    {
        const float phaseBefore = interleaved->getPhase();
        interleaved->getNextValue (1, 0.7f);
        interleaved->getNextValue (4, 0.1f);
        ASSERT_EQ (interleaved->getPhase(), phaseBefore);
        ASSERT_EQ (interleaved->getNextValue (1, -1.0f), plain->getNextValue (1, -1.0f)) << i;
    }

    // Any phase outside 0..1, NaN included, selects the internal phase.
    for (float outside : { -1.0f, 1.5f, NAN })
    {
        const float before = plain->getPhase();
        plain->getNextValue (2, outside);
        EXPECT_NE (plain->getPhase(), before) << outside;
    }
}

TEST (ModulationGenerator, SampleAndHoldKeepsTheResetValueUntilTheWrap)
{
    // With a known seed: reset draws the held value first and the glide target second.
    juce::Random expected (99);
    const float held = signedDraw (expected);
    expected.nextFloat();

    auto generator = makeGenerator (48000, 99);
    generator->setRate (1000.0f, true); // the phase wraps after about 48 calls

    // The value stays until the call that sees the wrapped phase.
    int calls = 0;
    float value = held;
    while (calls < 100 && std::abs (value - held) < 1.0e-6f)
    {
        value = generator->getNextValue (6, -1.0f);
        ++calls;
    }
    // 48 float steps of 1/48 leave the phase just below 1, so the wrap comes
    // one step later: 49 calls hold the value, the 50th draws.
    EXPECT_EQ (calls, 50);

    // At the wrap a new value is drawn, before any drift draw.
    const float next = signedDraw (expected);
    EXPECT_NEAR (value, next, 1.0e-6f);

    // The random square shares the held value.
    EXPECT_EQ (generator->getNextValue (7, -1.0f), next > 0.0f ? 1.0f : -1.0f);
}

TEST (ModulationGenerator, RandomGlideRunsFromItsStartToItsTargetAndOnAtTheWrap)
{
    juce::Random expected (5);
    expected.nextFloat();
    const float target = std::abs (signedDraw (expected));

    auto generator = makeGenerator (48000, 5);
    EXPECT_NEAR (generator->getNextValue (9, 0.0f), -1.0f, 1.0e-6f);        // glideFrom is 0
    EXPECT_NEAR (generator->getNextValue (9, 0.5f), target - 1.0f, 1.0e-6f); // halfway
    EXPECT_NEAR (generator->getNextValue (9, 1.0f), 2.0f * target - 1.0f, 1.0e-6f);

    // The phase wraps: the old target becomes the start, so the value continues.
    const float newTarget = std::abs (signedDraw (expected));
    EXPECT_NEAR (generator->getNextValue (9, 0.0f), 2.0f * target - 1.0f, 1.0e-6f);
    EXPECT_NEAR (generator->getNextValue (9, 1.0f), 2.0f * newTarget - 1.0f, 1.0e-6f);
}

TEST (ModulationGenerator, SineTableIndexWrapsIntoTheTable)
{
    struct Case
    {
        float x;
        int index;
    };
    const float justBelowZero = -std::ldexp (1.0f, -26); // frac rounds up to exactly 1
    const Case cases[] = {
        { 0.0f, 0 }, { 0.25f, 2048 }, { 0.5f, 4096 }, { 1.0f, 0 }, { 1.25f, 2048 },
        { -0.25f, 6144 }, { std::nextafter (1.0f, 0.0f), 8191 },
        { justBelowZero, 0 }, { 3.0f + justBelowZero * 4.0f, 0 }, { NAN, 0 }, { INFINITY, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ModulationGenerator::sineIndex (c.x), c.index) << c.x;

    // The glide's lookup at p = 0.49999997 lands on that position: it reads
    // the start of the table, the same value as at p = 0.5.
    auto generator = makeGenerator (48000);
    const float atEdge = generator->getNextValue (9, 0.49999997f);
    EXPECT_EQ (generator->getNextValue (9, 0.5f), atEdge);
}

TEST (ModulationGenerator, SmoothRandomStaysInRangeAndFollowsTheSeed)
{
    auto a = makeGenerator (48000, 1234);
    auto b = makeGenerator (48000, 1234);
    auto c = makeGenerator (48000, 4321);
    for (auto* g : { a.get(), b.get(), c.get() })
        g->setRate (0.88f * 50.0f, true);

    bool differs = false;
    float lowest = 1.0f, highest = -1.0f;
    for (int i = 0; i < 200000; ++i)
    {
        const float va = a->getNextValue (8, -1.0f);
        ASSERT_EQ (va, b->getNextValue (8, -1.0f));
        differs = differs || va != c->getNextValue (8, -1.0f);
        ASSERT_GE (va, -1.0f);
        ASSERT_LE (va, 1.0f);
        lowest = std::min (lowest, va);
        highest = std::max (highest, va);
    }
    EXPECT_TRUE (differs);
    EXPECT_LT (lowest, -0.5f);
    EXPECT_GT (highest, 0.5f);
}

TEST (ModulationGenerator, UnseededInstancesDiffer)
{
    auto a = std::make_unique<ModulationGenerator>();
    auto b = std::make_unique<ModulationGenerator>();
    a->prepare (44100, 512);
    b->prepare (44100, 512);
    // Sample and hold right after reset shows each instance's first draw.
    EXPECT_NE (a->getNextValue (6, -1.0f), b->getNextValue (6, -1.0f));
}

TEST (ModulationGenerator, DriftWalksWithinTwoThirds)
{
    auto generator = makeGenerator (48000);
    generator->setDrift (150.0f, true); // limited to 100

    // With no shape (unknown waveform) the value is w * 2/3 - 1 for the walk w in [-1, 1).
    float lowest = 10.0f, highest = -10.0f, previous = generator->getNextValue (0, -1.0f);
    int bends = 0;
    float previousStep = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        const float value = generator->getNextValue (0, -1.0f);
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);
        const float step = value - previous;
        if (std::abs (step - previousStep) > 1.0e-5f)
            ++bends;
        previousStep = step;
        previous = value;
    }
    EXPECT_GE (lowest, -1.0f - 0.6667f);
    EXPECT_LE (highest, -1.0f + 0.6667f);
    EXPECT_GT (highest - lowest, 0.1f);
    // Straight glides with a new point every 480 calls: about 100 bends a second.
    EXPECT_GT (bends, 90);
    EXPECT_LT (bends, 220);
}

TEST (ModulationGenerator, SmoothingIsAOnePoleWithTheGivenTimeConstant)
{
    auto generator = makeGenerator (48000);
    generator->setSmoothing (100.0f, true);

    // A square held high: the output approaches 1 by exp (-1/9600) per call.
    const float g = std::exp (-1.0f / 9600.0f);
    float value = generator->getNextValue (5, 0.75f);
    EXPECT_NEAR (value, 1.0f - g, 1.0e-6f);
    for (int i = 1; i < 9600; ++i)
        value = generator->getNextValue (5, 0.75f);
    EXPECT_NEAR (1.0f - value, std::exp (-1.0f), 1.0e-3f);
}

TEST (ModulationGenerator, DepthAndOffsetLimitsAndRamps)
{
    auto generator = makeGenerator (48000);
    generator->setDepth (-5.0f, true); // depth 0: the value is the offset alone
    generator->setOffset (150.0f, false); // ramps to 100 over 2400 calls

    EXPECT_NEAR (generator->getNextValue (1, -1.0f), 0.01f * 100.0f / 2400.0f, 1.0e-6f);
    float value = 0.0f;
    for (int i = 1; i < 1200; ++i)
        value = generator->getNextValue (1, -1.0f);
    EXPECT_NEAR (value, 0.5f, 1.0e-4f);
    for (int i = 0; i < 1200; ++i)
        value = generator->getNextValue (1, -1.0f);
    EXPECT_EQ (value, 1.0f);
}

TEST (ModulationGenerator, SettersBeforePrepareTakeEffectAtOnce)
{
    auto generator = std::make_unique<ModulationGenerator>();
    generator->setRandomSeed (3);
    generator->setDepth (50.0f, false);
    generator->setOffset (-20.0f, false);
    EXPECT_NEAR (generator->getNextValue (5, 0.9f), -0.2f + 0.5f, 1.0e-6f);
}

TEST (ModulationGenerator, ExtremeRatesStayFinite)
{
    // The rate is not limited: the phase may leave 0..1, but every table read
    // stays inside its table.
    for (float rate : { -5.0f, 48000.0f, 200000.0f, 1.0e30f })
    {
        auto generator = makeGenerator (48000);
        generator->setRate (rate, true);
        for (int i = 0; i < 20000; ++i)
            for (int waveform : { 1, 8, 9 })
                ASSERT_TRUE (std::isfinite (generator->getNextValue (waveform, -1.0f))) << rate;
    }
}

TEST (ModulationGenerator, BlockFillsGiveTheValuesOfSingleCalls)
{
    // Filling a block, one generator or several side by side, on the internal
    // phase, with a depth per value or at given phases, gives what as many
    // single calls give: every
    // waveform, with drift and smoothing, with settings standing still and
    // with settings on their ramps, across phase wraps, grain starts and
    // drift steps (the random draws come in the same order).
    struct Setting
    {
        float rate, drift, smoothing, depth, offset;
    };

    const Setting settings[] = {
        { 9.0f, 69.0f, 50.0f, 100.0f, 0.0f },
        { 27.0f, 0.0f, 0.0f, 80.3f, -20.0f },
        { 55.0f, 24.0f, 3.0f, 50.0f, -50.0f },
        { 3.0f, 10.0f, 88.0f, 30.0f, 10.0f },
        { 130.0f, 58.0f, 2.0f, 100.0f, 0.0f },
    };

    // Bit g set: generator g's settings glide on their ramps.
    constexpr int numValues = 4000, numGenerators = 5;
    auto makeSet = [&] (unsigned rampedGenerators = 0b00100u)
    {
        std::vector<std::unique_ptr<ModulationGenerator>> set;
        for (int g = 0; g < numGenerators; ++g)
        {
            auto generator = makeGenerator (48000, 30 + g);
            const auto& s = settings[g];
            const bool ramped = ((rampedGenerators >> g) & 1u) != 0;
            generator->setRate (s.rate, ! ramped);
            generator->setDrift (s.drift, ! ramped);
            generator->setSmoothing (s.smoothing, ! ramped);
            generator->setDepth (s.depth, ! ramped);
            generator->setOffset (s.offset, ! ramped);
            set.push_back (std::move (generator));
        }
        return set;
    };

    for (int waveform = 0; waveform <= 9; ++waveform)
    {
        SCOPED_TRACE (testing::Message() << "waveform " << waveform);
        auto single = makeSet(), filled = makeSet(), together = makeSet(), atPhases = makeSet();
        std::vector<float> expected (numGenerators * numValues), fill (expected.size()), side (expected.size()), phased (expected.size());
        std::vector<float> phases (numValues);

        for (int i = 0; i < numValues; ++i)
            phases[(size_t) i] = i % 7 == 3 ? -1.0f : std::fmod (0.0013f * (float) i, 1.0f);

        for (int g = 0; g < numGenerators; ++g)
        {
            for (int i = 0; i < numValues; ++i)
                expected[(size_t) (g * numValues + i)] = single[(size_t) g]->getNextValue (waveform, -1.0f);

            filled[(size_t) g]->fillNextValues (waveform, fill.data() + g * numValues, numValues);
        }

        ModulationGenerator* generators[numGenerators];
        float* destinations[numGenerators];
        for (int g = 0; g < numGenerators; ++g)
        {
            generators[g] = together[(size_t) g].get();
            destinations[g] = side.data() + g * numValues;
        }
        ModulationGenerator::fillNextValues (waveform, generators, destinations, numGenerators, numValues);

        EXPECT_EQ (fill, expected);
        EXPECT_EQ (side, expected);

        // Several at once with two generators on their ramps: three held ones
        // side by side (a lane left over where lanes are used).
        {
            auto alone = makeSet (0b01010u), grouped = makeSet (0b01010u);
            std::vector<float> one (expected.size()), three (expected.size());
            ModulationGenerator* groupedGenerators[numGenerators];
            float* groupedDestinations[numGenerators];
            for (int g = 0; g < numGenerators; ++g)
            {
                for (int i = 0; i < numValues; ++i)
                    one[(size_t) (g * numValues + i)] = alone[(size_t) g]->getNextValue (waveform, -1.0f);
                groupedGenerators[g] = grouped[(size_t) g].get();
                groupedDestinations[g] = three.data() + g * numValues;
            }
            ModulationGenerator::fillNextValues (waveform, groupedGenerators, groupedDestinations, numGenerators, numValues);
            EXPECT_EQ (three, one);
        }

        // With a depth per value, against single calls after setDepth (d, true).
        auto withDepths = makeSet(), stepped = makeSet();
        std::vector<float> depths (numValues), deep (numValues);
        for (int i = 0; i < numValues; ++i)
            depths[(size_t) i] = 85.0f + 20.0f * std::sin (0.01f * (float) i);

        for (int g = 0; g < numGenerators; ++g)
        {
            withDepths[(size_t) g]->fillNextValuesWithDepths (waveform, depths.data(), deep.data(), numValues);
            for (int i = 0; i < numValues; ++i)
            {
                stepped[(size_t) g]->setDepth (depths[(size_t) i], true);
                ASSERT_EQ (deep[(size_t) i], stepped[(size_t) g]->getNextValue (waveform, -1.0f)) << "generator " << g << " value " << i;
            }
        }

        // At given phases, against single calls with the same phases.
        auto reference = makeSet();
        for (int g = 0; g < numGenerators; ++g)
        {
            atPhases[(size_t) g]->fillNextValuesAtPhases (waveform, phases.data(), phased.data() + g * numValues, numValues);
            for (int i = 0; i < numValues; ++i)
                ASSERT_EQ (phased[(size_t) (g * numValues + i)], reference[(size_t) g]->getNextValue (waveform, phases[(size_t) i]))
                    << "generator " << g << " value " << i;
        }
    }
}
