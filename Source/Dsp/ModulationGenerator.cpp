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

inline float ModulationGenerator::windowAt (float position) const noexcept
{
    const float r = ExactFloat::roundHalfAwayFromZero (position * (float) (tableSize - 1));
    const int index = r > 0.0f ? (r < (float) (tableSize - 1) ? (int) r : tableSize - 1) : 0;
    return window[index];
}

inline float ModulationGenerator::smoothRandom (float p, float amplitude) noexcept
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

    const float wA = windowAt (p);
    const float wB = windowAt (q);
    return 0.5f * (wA * (2.0f * p - 1.0f) * grainLevelA + wB * (2.0f * q - 1.0f) * grainLevelB);
}

template <int waveform>
inline float ModulationGenerator::shapeAt (float p, float prev) noexcept
{
    if constexpr (waveform == 1)
    {
        return 0.5f + 0.5f * sine (p + 0.25f);
    }
    else if constexpr (waveform == 2)
    {
        return p;
    }
    else if constexpr (waveform == 3)
    {
        return 1.0f - p;
    }
    else if constexpr (waveform == 4)
    {
        const float m = 2.0f * (p - std::trunc (p));
        return m <= 1.0f ? m : 2.0f - m;
    }
    else if constexpr (waveform == 5)
    {
        return p > 0.5f ? 1.0f : 0.0f;
    }
    else if constexpr (waveform == 6)
    {
        if (p < prev)
            heldValue = nextRandomSigned();
        return 0.5f + 0.5f * heldValue;
    }
    else if constexpr (waveform == 7)
    {
        if (p < prev)
            heldValue = nextRandomSigned();
        return heldValue > 0.0f ? 1.0f : 0.0f;
    }
    else if constexpr (waveform == 8)
    {
        const float v = smoothRandom (p, 4.0f) * 0.36605635f;
        return 0.5f + 0.5f * sine (v);
    }
    else if constexpr (waveform == 9)
    {
        if (p < lastGlidePhase && p < prev)
        {
            glideFrom = glideTo;
            glideTo = std::abs (nextRandomSigned());
        }
        lastGlidePhase = p;
        const float h = 0.5f * sine (0.5f * p - 0.25f);
        return (0.5f - h) * glideFrom + (0.5f + h) * glideTo;
    }
    else
    {
        return 0.0f;
    }
}

inline float ModulationGenerator::nextDriftWalk() noexcept
{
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
    return driftFrom + driftFraction * (driftTo - driftFrom);
}

inline float ModulationGenerator::scaleAndSmooth (float shape, float walk) noexcept
{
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
    return out;
}

inline void ModulationGenerator::advanceInternalPhase() noexcept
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

template <int waveform>
inline float ModulationGenerator::nextValue (float phaseArgument) noexcept
{
    const bool external = phaseArgument >= 0.0f && phaseArgument <= 1.0f;
    const float p = external ? phaseArgument : phase;
    const float prev = external ? previousExternalPhase : previousPhase;

    // Random numbers are drawn by the shape first, then by the drift walk.
    const float shape = shapeAt<waveform> (p, prev);
    const float walk = nextDriftWalk();
    const float out = scaleAndSmooth (shape, walk);

    if (external)
        previousExternalPhase = phaseArgument;
    else
        advanceInternalPhase();

    return out;
}

template <int waveform>
void ModulationGenerator::fillOnOwnPhase (float* __restrict destination, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
    {
        const float p = phase;
        const float shape = shapeAt<waveform> (p, previousPhase);
        const float walk = nextDriftWalk();
        destination[i] = scaleAndSmooth (shape, walk);
        advanceInternalPhase();
    }
}

template <int waveform>
void ModulationGenerator::fillAtPhases (const float* __restrict phases, float* __restrict destination, int numValues) noexcept
{
    for (int i = 0; i < numValues; ++i)
        destination[i] = nextValue<waveform> (phases[i]);
}

float ModulationGenerator::getNextValue (int waveform, float phaseArgument) noexcept
{
    switch (waveform)
    {
        case 1: return nextValue<1> (phaseArgument);
        case 2: return nextValue<2> (phaseArgument);
        case 3: return nextValue<3> (phaseArgument);
        case 4: return nextValue<4> (phaseArgument);
        case 5: return nextValue<5> (phaseArgument);
        case 6: return nextValue<6> (phaseArgument);
        case 7: return nextValue<7> (phaseArgument);
        case 8: return nextValue<8> (phaseArgument);
        case 9: return nextValue<9> (phaseArgument);
        default: return nextValue<0> (phaseArgument);
    }
}

void ModulationGenerator::fillNextValues (int waveform, float* destination, int numValues) noexcept
{
    switch (waveform)
    {
        case 1: fillOnOwnPhase<1> (destination, numValues); break;
        case 2: fillOnOwnPhase<2> (destination, numValues); break;
        case 3: fillOnOwnPhase<3> (destination, numValues); break;
        case 4: fillOnOwnPhase<4> (destination, numValues); break;
        case 5: fillOnOwnPhase<5> (destination, numValues); break;
        case 6: fillOnOwnPhase<6> (destination, numValues); break;
        case 7: fillOnOwnPhase<7> (destination, numValues); break;
        case 8: fillOnOwnPhase<8> (destination, numValues); break;
        case 9: fillOnOwnPhase<9> (destination, numValues); break;
        default: fillOnOwnPhase<0> (destination, numValues); break;
    }
}

void ModulationGenerator::fillNextValuesAtPhases (int waveform, const float* phases, float* destination, int numValues) noexcept
{
    switch (waveform)
    {
        case 1: fillAtPhases<1> (phases, destination, numValues); break;
        case 2: fillAtPhases<2> (phases, destination, numValues); break;
        case 3: fillAtPhases<3> (phases, destination, numValues); break;
        case 4: fillAtPhases<4> (phases, destination, numValues); break;
        case 5: fillAtPhases<5> (phases, destination, numValues); break;
        case 6: fillAtPhases<6> (phases, destination, numValues); break;
        case 7: fillAtPhases<7> (phases, destination, numValues); break;
        case 8: fillAtPhases<8> (phases, destination, numValues); break;
        case 9: fillAtPhases<9> (phases, destination, numValues); break;
        default: fillAtPhases<0> (phases, destination, numValues); break;
    }
}

float ModulationGenerator::getSmoothRandom (float p, float amplitude) noexcept
{
    return smoothRandom (p, amplitude);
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
