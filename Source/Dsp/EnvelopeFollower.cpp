#include "EnvelopeFollower.h"
#include "Dsp/DspHelpers.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr float rmsWindowSeconds = 0.0226f;
    constexpr float rampSeconds = 0.05f;
    constexpr float quietLevel = 0.0001f;
    constexpr float secondsPerUnit = 0.005f;
}

//==============================================================================
void EnvelopeFollower::SlidingRms::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    windowLength = (int) std::ceil (sampleRate * (double) rmsWindowSeconds);
    window.setSize (1, std::max (windowLength, 1));
    window.clear();
    writeIndex = 0;
    quietCount = 0;
    sum = 0.0f;
}

void EnvelopeFollower::SlidingRms::reset() noexcept
{
    window.clear();
    writeIndex = 0;
    quietCount = 0;
    sum = 0.0f;
}

float EnvelopeFollower::SlidingRms::processSample (float x) noexcept
{
    if (windowLength <= 0)
        return 0.0f;

    if (std::abs (x) >= quietLevel)
    {
        quietCount = 0;
    }
    else
    {
        // The count stops at the window length: every further quiet sample
        // keeps the window clear, and the count never overflows.
        quietCount = std::min (quietCount + 1, windowLength);

        if (quietCount >= windowLength)
        {
            window.clear(); // no work when the window is already clear
            sum = 0.0f;
            writeIndex = 0;
            return 0.0f;
        }
    }

    float* samples = window.getWritePointer (0);
    const float square = x * x;
    sum = sum - samples[writeIndex];
    samples[writeIndex] = square;
    sum = sum + square;
    writeIndex = (writeIndex + 1) % windowLength;

    if (! (sum >= 0.0f))
        sum = 0.0f;

    return std::sqrt (sum / (float) windowLength);
}

//==============================================================================
void EnvelopeFollower::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    rms.prepare (newSampleRate);
    setRampLengths();
    updateTimes();
    inputGainSmoother.setCurrentAndTargetValue (inputGain());
    attackSmoother.setCurrentAndTargetValue (attackSamples);
    releaseSmoother.setCurrentAndTargetValue (releaseSamples);
}

void EnvelopeFollower::setInputGain (float decibels)
{
    inputGainDecibels = decibels;
    inputGainSmoother.setTargetValue (inputGain());
}

void EnvelopeFollower::setAttack (float amount)
{
    attackAmount = amount;
    updateTimes();
    attackSmoother.setTargetValue (attackSamples);
}

void EnvelopeFollower::setRelease (float amount)
{
    releaseAmount = amount;
    updateTimes();
    releaseSmoother.setTargetValue (releaseSamples);
}

void EnvelopeFollower::reset()
{
    rms.reset();
    setRampLengths();
    inputGainSmoother.setCurrentAndTargetValue (inputGain());
    attackSmoother.setCurrentAndTargetValue (attackSamples);
    releaseSmoother.setCurrentAndTargetValue (releaseSamples);
    envelope = 0.0f;
}

float EnvelopeFollower::processSample (float x) noexcept
{
    const float gain = inputGainSmoother.getNextValue();
    const float attack = attackSmoother.getNextValue();
    const float release = releaseSmoother.getNextValue();

    const float level = rms.processSample (gain * x);
    const bool rising = level > envelope;
    const float time = rising ? std::max (attack, 1.0f) : std::max (release, 1.0f);
    envelope = envelope + (rising ? attackCoefficient : releaseCoefficient).of (time) * (level - envelope);
    return envelope;
}

float EnvelopeFollower::SmoothingCoefficient::of (float time) noexcept
{
    if (std::memcmp (&time, &lastTime, sizeof (float)) != 0)
    {
        coefficient = 1.0f - std::exp (-1.0f / time);
        lastTime = time;
    }
    return coefficient;
}

float EnvelopeFollower::inputGain() const noexcept
{
    return DspHelpers::decibelsToGain (inputGainDecibels);
}

void EnvelopeFollower::setRampLengths() noexcept
{
    inputGainSmoother.reset (sampleRate, (double) rampSeconds);
    attackSmoother.reset (sampleRate, (double) rampSeconds);
    releaseSmoother.reset (sampleRate, (double) rampSeconds);
}

void EnvelopeFollower::updateTimes() noexcept
{
    attackAmount = juce::jlimit (0.0f, 200.0f * attackLimit, attackAmount);
    releaseAmount = juce::jlimit (0.0f, 200.0f * releaseLimit, releaseAmount);
    attackSamples = (float) (sampleRate * (double) (attackAmount * secondsPerUnit));
    releaseSamples = (float) (sampleRate * (double) (releaseAmount * secondsPerUnit));
}
