#include "ModulationGenerator.h"

#include "Dsp/ExactFloat.h"

#include <cmath>
#include <limits>

ModulationGenerator::ModulationGenerator()
    : sineTable ((size_t) tableSize)
{
    // Blackman window, zero at both ends.
    for (int i = 0; i < tableSize; ++i)
    {
        const auto x = (float) i;
        const float w = 0.42f - 0.5f * std::cos (x * 0.00076708407f) + 0.08f * std::cos (x * 0.0015341681f);
        window[i] = juce::jlimit (0.0f, 1.0f, w);
    }
    window[0] = 0.0f;
    window[tableSize - 1] = 0.0f;

    for (int i = 0; i < tableSize; ++i)
    {
        const auto angle = (float) ((double) i * 2.0 * juce::MathConstants<double>::pi / (double) tableSize);
        sineTable[(size_t) i] = std::sin (angle);
    }
}

int ModulationGenerator::sineIndex (float x) noexcept
{
    // frac (x) can round up to exactly 1 for an x just below a whole number;
    // the masking wraps that (and any other stray position) into the table,
    // where index 0 continues the period.
    const float fraction = x - std::floor (x);
    const float position = fraction * (float) tableSize;
    const int index = position >= 0.0f && position < (float) (2 * tableSize) ? (int) position : 0;
    return index & (tableSize - 1);
}

void ModulationGenerator::prepare (int newSampleRate, int)
{
    sampleRate = (float) newSampleRate;
    driftStep = 100.0f / sampleRate;
    smoothingSetting = std::numeric_limits<float>::quiet_NaN();
    rateSetting = phaseIncrement = std::numeric_limits<float>::quiet_NaN();
    const auto rateAsDouble = (double) sampleRate;
    rate.reset (rateAsDouble, 0.05);
    drift.reset (rateAsDouble, 0.05);
    smoothing.reset (rateAsDouble, 0.05);
    depth.reset (rateAsDouble, (double) 0.05f);
    offset.reset (rateAsDouble, (double) 0.05f);
    reset();
}

void ModulationGenerator::reset()
{
    heldValue = nextRandomSigned();
    lastGlidePhase = 0.0f;
    glideFrom = 0.0f;
    glideTo = std::abs (nextRandomSigned());
    phase = previousPhase = 0.0f;
    grainLevelA = grainLevelB = 0.0f;
    grainAFirstHalf = grainBFirstHalf = 0.0f;
    driftPhase = driftFrom = driftTo = driftFraction = 0.0f;
    previousOutput = 0.0f;

    for (auto* ramp : { &rate, &drift, &smoothing, &depth, &offset })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());
}

float ModulationGenerator::getNextValue (int waveform, float phaseArgument) noexcept
{
    const bool external = phaseArgument >= 0.0f && phaseArgument <= 1.0f;
    const float p = external ? phaseArgument : phase;
    const float prev = external ? previousExternalPhase : previousPhase;

    float shape = 0.0f;
    switch (waveform)
    {
        case 1:
            shape = 0.5f + 0.5f * sine (p + 0.25f);
            break;
        case 2:
            shape = p;
            break;
        case 3:
            shape = 1.0f - p;
            break;
        case 4:
        {
            const float m = 2.0f * (p - std::trunc (p));
            shape = m <= 1.0f ? m : 2.0f - m;
            break;
        }
        case 5:
            shape = p > 0.5f ? 1.0f : 0.0f;
            break;
        case 6:
            if (p < prev)
                heldValue = nextRandomSigned();
            shape = 0.5f + 0.5f * heldValue;
            break;
        case 7:
            if (p < prev)
                heldValue = nextRandomSigned();
            shape = heldValue > 0.0f ? 1.0f : 0.0f;
            break;
        case 8:
        {
            const float v = getSmoothRandom (p, 4.0f) * 0.36605635f;
            shape = 0.5f + 0.5f * sine (v);
            break;
        }
        case 9:
        {
            if (p < lastGlidePhase && p < prev)
            {
                glideFrom = glideTo;
                glideTo = std::abs (nextRandomSigned());
            }
            lastGlidePhase = p;
            const float h = 0.5f * sine (0.5f * p - 0.25f);
            shape = (0.5f - h) * glideFrom + (0.5f + h) * glideTo;
            break;
        }
        default:
            break;
    }

    // A random walk to a new point every 100th of a second (per-sample calls).
    const float step = driftStep;
    driftPhase += step;
    if (driftPhase >= 1.0f)
    {
        driftPhase -= 1.0f;
        driftFrom = driftTo;
        driftTo = nextRandomSigned();
        driftFraction = 0.0f;
    }
    else
    {
        driftFraction = std::min (driftFraction + step, 1.0f);
    }
    const float walk = driftFrom + driftFraction * (driftTo - driftFrom);

    const float driftAmount = drift.getNextValue();
    const float depthAmount = juce::jlimit (0.0f, 100.0f, depth.getNextValue());
    const float offsetAmount = offset.getNextValue();
    float out = offsetAmount * 0.01f
              + depthAmount * 0.01f * (walk * driftAmount * 0.006666667f - 1.0f + 2.0f * shape);

    const float smoothingAmount = smoothing.getNextValue();
    if (smoothingAmount > 0.0f)
    {
        if (smoothingAmount != smoothingSetting)
        {
            smoothingCoefficient = std::exp (-1.0f / (smoothingAmount * 0.002f * sampleRate));
            smoothingSetting = smoothingAmount;
        }

        out = out + smoothingCoefficient * (previousOutput - out);
    }
    previousOutput = out;

    if (external)
    {
        previousExternalPhase = phaseArgument;
    }
    else
    {
        previousPhase = phase;
        const float rateNow = rate.getNextValue();
        if (! ExactFloat::sameBits (rateNow, rateSetting))
        {
            phaseIncrement = rateNow / sampleRate;
            rateSetting = rateNow;
        }
        phase += phaseIncrement;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }

    return out;
}

float ModulationGenerator::getSmoothRandom (float p, float amplitude) noexcept
{
    float q = (p + 0.5f) - std::trunc (p + 0.5f);
    if (q < 0.0f)
        q += 1.0f;

    if (grainAFirstHalf == 0.0f && p <= 0.5f)
        grainLevelA = amplitude * nextRandomSigned();
    if (grainBFirstHalf == 0.0f && q <= 0.5f)
        grainLevelB = amplitude * nextRandomSigned();

    grainAFirstHalf = p <= 0.5f ? 1.0f : 0.0f;
    grainBFirstHalf = q <= 0.5f ? 1.0f : 0.0f;

    auto windowAt = [this] (float position) {
        const float r = ExactFloat::roundHalfAwayFromZero (position * (float) (tableSize - 1));
        const int index = r > 0.0f ? (r < (float) (tableSize - 1) ? (int) r : tableSize - 1) : 0;
        return window[index];
    };

    const float wA = windowAt (p);
    const float wB = windowAt (q);
    return 0.5f * (wA * (2.0f * p - 1.0f) * grainLevelA + wB * (2.0f * q - 1.0f) * grainLevelB);
}

void ModulationGenerator::setRamp (LinearRamp& ramp, float value, bool jump) noexcept
{
    if (jump)
        ramp.setCurrentAndTargetValue (value);
    else
        ramp.setTargetValue (value);
}

void ModulationGenerator::setRate (float value, bool jump) noexcept
{
    setRamp (rate, value, jump);
}

void ModulationGenerator::setDrift (float value, bool jump) noexcept
{
    setRamp (drift, juce::jlimit (0.0f, 100.0f, value), jump);
}

void ModulationGenerator::setSmoothing (float value, bool jump) noexcept
{
    setRamp (smoothing, juce::jlimit (0.0f, 100.0f, value), jump);
}

void ModulationGenerator::setDepth (float value, bool jump) noexcept
{
    setRamp (depth, juce::jlimit (0.0f, 100.0f, value), jump);
}

void ModulationGenerator::setOffset (float value, bool jump) noexcept
{
    setRamp (offset, juce::jlimit (-100.0f, 100.0f, value), jump);
}
