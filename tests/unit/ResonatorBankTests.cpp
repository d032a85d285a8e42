#include <gtest/gtest.h>

#include <cmath>

#include "Dsp/ResonatorBank.h"

namespace
{
constexpr int tableSteps = 127;
}

TEST (ResonatorBank, StepCoefficientsCancelTheJump)
{
    // The real parts of the step coefficients sum to -1, so a unit step entered
    // at the current sample makes held value + output continuous (0).
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        ResonatorBank bank (rate, tableSteps);
        bank.addStep (1.0f, 0.0f);
        EXPECT_NEAR (bank.getOutput(), -1.0f, 2.0e-6f) << rate;
    }
}

TEST (ResonatorBank, StepResponseAt44100)
{
    // 1 + output after n advances: the band-limited unit step, sample by sample.
    const float expected[] = { 0.01615f, 0.19194f, 0.78853f, 1.22222f };

    ResonatorBank bank (44100.0f, tableSteps);
    bank.addStep (1.0f, 0.0f);

    for (size_t n = 0; n < std::size (expected); ++n)
    {
        bank.advance();
        EXPECT_NEAR (1.0f + bank.getOutput(), expected[n], 1.0e-5f) << "after " << n + 1 << " advances";
    }
}

TEST (ResonatorBank, StepResponseSettlesAndScalesWithHeight)
{
    ResonatorBank unit (44100.0f, tableSteps), scaled (44100.0f, tableSteps);
    unit.addStep (1.0f, 0.0f);
    scaled.addStep (-0.25f, 0.0f);

    float peak = 0.0f;
    for (int n = 0; n < 44100; ++n)
    {
        unit.advance();
        scaled.advance();
        peak = std::max (peak, std::abs (unit.getOutput()));
        ASSERT_NEAR (scaled.getOutput(), -0.25f * unit.getOutput(), 1.0e-6f) << n;
    }

    // Overshoot stays bounded and the slowest terms (20 Hz) have died away after a second.
    EXPECT_LT (peak, 1.0f + 1.0e-5f);
    EXPECT_NEAR (unit.getOutput(), 0.0f, 1.0e-6f);
}

TEST (ResonatorBank, FractionalStepIsAStepEnteredEarlier)
{
    // A step entered a whole sample early (fraction 1, the last table row) is the
    // same as a step entered at fraction 0 one advance before. Fractions that
    // reach or pass 1 (late clock ticks, rounding) must stay on the table's last row.
    for (float fraction : { 1.0f, 1.0000001f, 1.5f, 40.0f })
    {
        ResonatorBank reference (44100.0f, tableSteps), late (44100.0f, tableSteps);
        reference.addStep (0.7f, 0.0f);
        reference.advance();
        late.addStep (0.7f, fraction);

        EXPECT_NEAR (late.getOutput(), reference.getOutput(), 1.0e-6f) << fraction;

        for (int n = 0; n < 16; ++n)
        {
            reference.advance();
            late.advance();
        }
        EXPECT_NEAR (late.getOutput(), reference.getOutput(), 1.0e-6f) << fraction;
    }
}

TEST (ResonatorBank, HalfSampleStepLiesBetweenNeighbours)
{
    // A step half a sample old sits between a fresh step and a step one sample old.
    ResonatorBank fresh (44100.0f, tableSteps), half (44100.0f, tableSteps), old (44100.0f, tableSteps);
    fresh.addStep (1.0f, 0.0f);
    half.addStep (1.0f, 0.5f);
    old.addStep (1.0f, 1.0f);

    for (int n = 0; n < 4; ++n)
    {
        fresh.advance();
        half.advance();
        old.advance();
        const float lo = std::min (fresh.getOutput(), old.getOutput());
        const float hi = std::max (fresh.getOutput(), old.getOutput());
        EXPECT_GT (half.getOutput(), lo) << n;
        EXPECT_LT (half.getOutput(), hi) << n;
    }
}

TEST (ResonatorBank, ClearSilences)
{
    ResonatorBank bank (48000.0f, tableSteps);
    bank.addStep (3.0f, 0.25f);
    bank.advance();
    ASSERT_NE (bank.getOutput(), 0.0f);

    bank.clear();
    EXPECT_EQ (bank.getOutput(), 0.0f);
    bank.advance();
    EXPECT_EQ (bank.getOutput(), 0.0f);
}
