#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <array>
#include <cstdint>
#include <vector>

// Stereo-linked peak limiter with look-ahead. The signal is delayed by the
// look-ahead and multiplied by a gain that has already started to fall when a
// peak leaves the delay; the look-ahead is the limiter's whole latency.
//
// A new or reset limiter starts settled (gain 1, ramps at their targets,
// delay at its full look-ahead), so its first block never overshoots.
class LookaheadLimiter
{
public:
    // Derives every setting from the defaults at 44100 Hz.
    LookaheadLimiter();

    // Sets the ceiling in dB (no lower than -120 dB).
    void setThreshold (float decibels);

    // Sets the attack, which is also the look-ahead, in seconds.
    void setAttack (float seconds);

    // Sets the extra time a peak is held, in seconds (no less than 0).
    void setHold (float seconds);

    // Sets the release time in seconds.
    void setRelease (float seconds);

    // Sets the gain applied before limiting, in dB.
    void setInputGain (float decibels);

    // Allocates the work buffers and recomputes the look-ahead and the
    // smoothing at the new sample rate.
    void prepare (int sampleRate, int blockSize, int numChannels);

    // Clears the signal history and returns to the settled state.
    void reset();

    // Limits channels 0 and 1 of the buffer in place (a mono buffer is
    // limited as one channel; further channels are left alone). Blocks longer
    // than the prepared block size are processed in slices; before prepare
    // the buffer is left untouched.
    void process (juce::AudioBuffer<float>& buffer);

    // The look-ahead in samples, which is the limiter's latency.
    int getLatencySamples() const noexcept { return (int) (uint32_t) lookaheadSamples; }

private:
    // The look-ahead delay of both channels, with a crossfade between two
    // taps when the delay changes.
    struct LookaheadDelay
    {
        LookaheadDelay();
        void process (float* left, float* right, int numSamples) noexcept;

        // Clears the history. Only what the taps can reach is zeroed here;
        // older samples are zeroed when a longer delay first needs them.
        void clear() noexcept;

        // Zeroes the samples between the clean span and reach behind the
        // write position, so that a tap of up to reach reads a cleared history.
        void extendCleanSpan (uint64_t reach) noexcept;

        // The block when the crossfade rests at one end with both taps on the target.
        void processResting (float* left, float* right, int numSamples) noexcept;
        // The block sample by sample, taps and crossfade moving.
        void processMoving (float* left, float* right, int numSamples) noexcept;

        static constexpr uint64_t bufferSize = 65536;
        uint64_t targetDelay = 0;
        uint64_t fadeLength = 1024;
        uint64_t tapA = 0, tapB = 0;
        float fade = 0.0f;
        float fadeStep = 1.0f / 1024.0f;
        float fadeIncrement = 1.0f / 1024.0f;
        uint16_t readA = 0, readB = 0, writeIndex = 0;
        std::vector<float> ringLeft, ringRight;

        // How many of the newest samples behind writeIndex hold what was
        // written since the last clear, or zero.
        uint64_t cleanSpan = bufferSize;
    };

public:
    // Eight-stage hold maximum: holds a peak for at least attack + hold.
    struct SlidingMaximum
    {
        void process (float* data, int numSamples) noexcept;
        void clear() noexcept;

        // Whether any of the values is NaN.
        static bool containsNaN (const float* data, int numSamples) noexcept;

        // One sample after the other, stage after stage.
        void processScalar (float* data, int numSamples) noexcept;
        // The stages side by side in vector lanes, each a sample behind the
        // one before; withoutNaN where neither the samples nor the held values are NaN.
        template <bool withoutNaN>
        void processStaggered (float* data, int numSamples) noexcept;

        float sampleRate = 44100.0f;
        float windowTime = 0.0f;
        static constexpr float stageFraction = 0.125f;
        uint64_t stageWindow = 0;
        std::array<uint64_t, 8> counters {};
        std::array<float, 8> held {};
    };

private:

    // Four cascaded one-pole smoothers with separate attack and release.
    struct FourPoleSmoother
    {
        void process (float* data, int numSamples) noexcept;
        void setAttack (float seconds) noexcept;
        void setRelease (float seconds) noexcept;
        void setSampleRate (float rate, float rateInverse) noexcept;

        static constexpr float poleCorrection = 2.2989593f;
        static constexpr float minimumTime = 1.1920929e-07f;
        float sampleRate = 44100.0f, sampleRateInverse = 1.0f / 44100.0f;
        static constexpr float poleFrequency = 14.444787f;
        float poleScale = poleFrequency / 44100.0f;
        float attackTime = 0.002f, releaseTime = 0.12f;
        float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
        std::array<float, 4> states {};
    };

    void updateLookahead() noexcept;
    void updateHoldWindow() noexcept;
    void settle() noexcept;
    // Limits numSamples of left and right in place; envelope and gain are work space of that length.
    void processCore (float* left, float* right, float* envelope, float* gain, int numSamples) noexcept;

    float sampleRate = 44100.0f;
    float sampleRateInverse = 1.0f / 44100.0f;
    static constexpr float twoPi = 6.2831855f;
    static constexpr float minimumTime = 1.1920929e-07f;
    static constexpr float rampFrequency = 20.0f;
    float attack = 0.002f;
    float hold = 0.001f;
    float release = 0.12f;
    float thresholdDecibels = -0.001f;
    float thresholdGain = 1.0f;
    float inputGainDecibels = 0.0f;
    float inputGain = 1.0f;
    float inputGainRamp = 0.0f;
    float thresholdRamp = 0.0f;
    float rampCoefficient = 0.0f;
    uint64_t lookaheadSamples = 88;
    LookaheadDelay delay;
    static constexpr float lookaheadStageFraction = 0.125f;
    SlidingMaximum holdMaximum;
    FourPoleSmoother envelopeSmoother;
    juce::AudioBuffer<float> inputScratch, outputScratch;
    int preparedSampleRate = 44100, preparedBlockSize = 0, preparedChannels = 0;
    bool prepared = false;
    float requestedThreshold = -0.001f, requestedAttack = 0.002f, requestedHold = 0.001f,
          requestedRelease = 0.12f, requestedInputGain = 0.0f;
};
