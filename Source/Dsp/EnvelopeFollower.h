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

        /** The window's running sum and counters held in registers for a run
            of samples: construct it from the window, process each sample as
            processSample would, and hand the values back with store. */
        class Run
        {
        public:
            explicit Run (SlidingRms& owner) noexcept
                : rms (owner), length (owner.windowLength), quietCount (owner.quietCount),
                  writeIndex (owner.writeIndex), sum (owner.sum)
            {
            }

            float process (float x) noexcept;

            void store() const noexcept
            {
                rms.quietCount = quietCount;
                rms.writeIndex = writeIndex;
                rms.sum = sum;
            }

        private:
            SlidingRms& rms;
            const int length;
            int quietCount, writeIndex;
            float sum;
        };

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

    /** processSample of inputOf (i) for i = 0 .. n - 1, handing each
        envelope to perSample (i, envelope) as it is made; the window's values
        and the envelope stay in registers for the run. */
    template <typename Input, typename PerSample>
    void processRun (int n, Input&& inputOf, PerSample&& perSample) noexcept
    {
        SlidingRms::Run window (rms);
        float e = envelope;
        for (int i = 0; i < n; ++i)
        {
            e = nextEnvelope (window, inputOf (i), e);
            perSample (i, e);
        }
        window.store();
        envelope = e;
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

    // The envelope after e for input x, the window's values in a run.
    float nextEnvelope (SlidingRms::Run& window, float x, float e) noexcept;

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
inline float EnvelopeFollower::SlidingRms::Run::process (float x) noexcept
{
    if (length <= 0)
        return 0.0f;

    if (std::abs (x) >= quietLevel)
    {
        quietCount = 0;
    }
    else
    {
        // The count stops at the window length: every further quiet sample
        // keeps the window clear, and the count never overflows.
        quietCount = std::min (quietCount + 1, length);

        if (quietCount >= length)
        {
            rms.window.clear(); // no work when the window is already clear
            sum = 0.0f;
            writeIndex = 0;
            return 0.0f;
        }
    }

    float* samples = rms.window.getWritePointer (0);
    const float square = x * x;
    sum = sum - samples[writeIndex];
    samples[writeIndex] = square;
    sum = sum + square;
    if (++writeIndex == length)
        writeIndex = 0;

    if (! (sum >= 0.0f))
        sum = 0.0f;

    return std::sqrt (sum / (float) length);
}

inline float EnvelopeFollower::SlidingRms::processSample (float x) noexcept
{
    Run run (*this);
    const float level = run.process (x);
    run.store();
    return level;
}

inline float EnvelopeFollower::nextEnvelope (SlidingRms::Run& window, float x, float e) noexcept
{
    const float gain = inputGainSmoother.getNextValue();
    const float attack = attackSmoother.getNextValue();
    const float release = releaseSmoother.getNextValue();

    const float level = window.process (gain * x);

    // Both coefficients are looked up (each kept for its time), so that the
    // choice between them is a select rather than a branch on the signal.
    const float attackFactor = attackCoefficient.of (std::max (attack, 1.0f));
    const float releaseFactor = releaseCoefficient.of (std::max (release, 1.0f));
    const float coefficient = level > e ? attackFactor : releaseFactor;
    return e + coefficient * (level - e);
}

inline float EnvelopeFollower::processSample (float x) noexcept
{
    SlidingRms::Run window (rms);
    envelope = nextEnvelope (window, x, envelope);
    window.store();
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
