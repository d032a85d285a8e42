/*
 * Sets up and retunes the envelope follower. prepare sizes the RMS window and gives the three
 * ramps their 50 ms length at the new rate. The setters store an amount and glide its ramp toward
 * the new target. reset snaps every ramp to its target and clears the window and the envelope.
 * updateTimes clamps the attack and release amounts and turns them into sample counts before those
 * counts reach the ramps.
 */
#include "Dsp/EnvelopeFollower.h"
#include "Dsp/DspHelpers.h"

#include <cmath>
#include <cstring>

namespace
{
    constexpr float rmsWindowSeconds = 0.0226f;
    constexpr float rampSeconds = 0.05f;
    constexpr float secondsPerUnit = 0.005f;
}

//==============================================================================
void EnvelopeFollower::SlidingRms::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // At 44100 Hz this gives ceil (996.66) = 997 samples, and at 48000 Hz ceil (1084.8) = 1085.
    windowLength = (int) std::ceil (sampleRate * (double) rmsWindowSeconds);
    // The buffer keeps at least one sample even when the length rounds to 0; processSample then
    // returns 0 at once.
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

//==============================================================================
void EnvelopeFollower::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    rms.prepare (newSampleRate);
    // The times depend on the rate, so they are worked out again before each ramp jumps straight
    // to its value; no glide spans the change of rate.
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
    // Only reset clears the envelope; prepare leaves it as it was.
    envelope = 0.0f;
}



float EnvelopeFollower::inputGain() const noexcept
{
    return DspHelpers::decibelsToGain (inputGainDecibels, DspHelpers::silenceDecibels);
}

void EnvelopeFollower::setRampLengths() noexcept
{
    inputGainSmoother.reset (sampleRate, (double) rampSeconds);
    attackSmoother.reset (sampleRate, (double) rampSeconds);
    releaseSmoother.reset (sampleRate, (double) rampSeconds);
}

void EnvelopeFollower::updateTimes() noexcept
{
    // With both limits at 0.5 the amounts are capped at 100, which is 0.5 s, or 22050 samples at
    // 44100 Hz.
    attackAmount = juce::jlimit (0.0f, 200.0f * attackLimit, attackAmount);
    releaseAmount = juce::jlimit (0.0f, 200.0f * releaseLimit, releaseAmount);
    // The default of 50 units gives 0.25 s, which is 11025 samples at 44100 Hz.
    attackSamples = (float) (sampleRate * (double) (attackAmount * secondsPerUnit));
    releaseSamples = (float) (sampleRate * (double) (releaseAmount * secondsPerUnit));
}
