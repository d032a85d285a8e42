#pragma once

#include "LinearRamp.h"
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>

/** Turns a signal into a smooth level: a running RMS over about 22.6 ms,
    followed by a one-pole envelope with separate attack and release times.
    After a stretch of silence as long as the RMS window it reports exactly 0.
    Attack and release use a scale of 0 to 100, 0.005 s per unit.
*/
class EnvelopeFollower
{
public:
    /** The RMS window: the mean of the last N squared samples, kept as a
        running sum. It clears itself after N consecutive quiet samples. */
    class SlidingRms
    {
    public:
        /** Sizes the window for the sample rate (N = ceil (sampleRate * 0.0226)) and clears it. */
        void prepare (double newSampleRate);

        /** Clears the window. */
        void reset() noexcept;

        /** Adds one sample and returns the RMS of the window. */
        float processSample (float x) noexcept;

        /** The window length N in samples (0 before prepare). */
        int getWindowLength() const noexcept { return windowLength; }

    private:
        static constexpr float quietLevel = 0.0001f;

        double sampleRate = 44100.0;
        int windowLength = 0;
        int quietCount = 0;
        float sum = 0.0f;
        int writeIndex = 0;
        juce::AudioBuffer<float> window;
    };

    EnvelopeFollower() = default;

    /** Sets the sample rate, sizes the RMS window and sets the ramps to their
        values for the new rate. The envelope keeps its value. */
    void prepare (double newSampleRate);

    /** Sets the gain applied before detection, in dB (-120 or less mutes);
        it glides there over 50 ms. */
    void setInputGain (float decibels);

    /** Sets the attack, 0 to 100 (0.005 s per unit); it glides there over 50 ms. */
    void setAttack (float amount);

    /** Sets the release, 0 to 100 (0.005 s per unit); it glides there over 50 ms. */
    void setRelease (float amount);

    /** Clears the window and the envelope and ends every ramp at its target. */
    void reset();

    /** Processes one sample and returns the envelope. */
    float processSample (float x) noexcept;

    /** Processes the larger magnitude of a stereo pair and returns the envelope. */
    float processStereo (float left, float right) noexcept
    {
        return processSample (std::max (std::abs (left), std::abs (right)));
    }

    /** The RMS window. */
    const SlidingRms& getRms() const noexcept { return rms; }

private:
    // 1 - exp (-1 / time) of the last time it was asked for, worked out again
    // only for another time: the times stand still between glides. Times are
    // at least 1 sample, so the first one never matches the initial 0.
    struct SmoothingCoefficient
    {
        float of (float time) noexcept;

        float lastTime = 0.0f;
        float coefficient = 0.0f;
    };

    float inputGain() const noexcept;
    void setRampLengths() noexcept;
    void updateTimes() noexcept;

    double sampleRate = 44100.0;
    float inputGainDecibels = 0.0f;
    float attackAmount = 50.0f;
    float releaseAmount = 50.0f;
    float attackLimit = 0.5f;
    float releaseLimit = 0.5f;
    float attackSamples = 0.0f;
    float releaseSamples = 0.0f;
    LinearRamp inputGainSmoother;
    LinearRamp attackSmoother;
    LinearRamp releaseSmoother;
    SlidingRms rms;
    float envelope = 0.0f;
    SmoothingCoefficient attackCoefficient, releaseCoefficient;
};

//==============================================================================
inline float EnvelopeFollower::SlidingRms::processSample (float x) noexcept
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
    if (++writeIndex == windowLength)
        writeIndex = 0;

    if (! (sum >= 0.0f))
        sum = 0.0f;

    return std::sqrt (sum / (float) windowLength);
}

inline float EnvelopeFollower::processSample (float x) noexcept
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

inline float EnvelopeFollower::SmoothingCoefficient::of (float time) noexcept
{
    if (std::memcmp (&time, &lastTime, sizeof (float)) != 0)
    {
        coefficient = 1.0f - std::exp (-1.0f / time);
        lastTime = time;
    }
    return coefficient;
}
