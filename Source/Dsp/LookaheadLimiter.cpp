#include "LookaheadLimiter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double decibelsToLog2 = 0.16609640474436813;

float decibelsToGainDouble (float decibels)
{
    return (float) std::exp2 ((double) decibels * decibelsToLog2);
}

// Largest look-ahead the ring can hold, a multiple of 8 below its length.
constexpr uint64_t maximumLookahead = 65528;
} // namespace

//==============================================================================
LookaheadLimiter::LookaheadDelay::LookaheadDelay()
    : ringLeft (bufferSize, 0.0f), ringRight (bufferSize, 0.0f)
{
}

void LookaheadLimiter::LookaheadDelay::clear() noexcept
{
    // Zeroing the whole rings (half a megabyte per limiter) made every engine
    // restart a slow block; the taps never read further back than this.
    cleanSpan = 0;
    extendCleanSpan (std::max ({ tapA, tapB, targetDelay }));
}

void LookaheadLimiter::LookaheadDelay::extendCleanSpan (uint64_t reach) noexcept
{
    reach = std::min (reach, bufferSize);
    if (reach <= cleanSpan)
        return;

    // The positions writeIndex - reach up to writeIndex - cleanSpan - 1, wrapping.
    const auto first = (size_t) (uint16_t) (writeIndex - reach);
    const auto count = (size_t) (reach - cleanSpan);
    const auto beforeWrap = std::min (count, (size_t) bufferSize - first);
    for (auto* ring : { &ringLeft, &ringRight })
    {
        std::fill_n (ring->begin() + (std::ptrdiff_t) first, beforeWrap, 0.0f);
        std::fill_n (ring->begin(), count - beforeWrap, 0.0f);
    }
    cleanSpan = reach;
}

void LookaheadLimiter::LookaheadDelay::process (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        ringLeft[writeIndex] = left[i];
        ringRight[writeIndex] = right[i];

        if (fade == 0.0f && targetDelay != tapA)
            fadeIncrement = fadeStep;
        if (fade == 1.0f && targetDelay != tapB)
            fadeIncrement = -fadeStep;

        if (fade == 1.0f)
            tapA = targetDelay;
        if (fade == 0.0f)
            tapB = targetDelay;

        readA = (uint16_t) (writeIndex - tapA);
        readB = (uint16_t) (writeIndex - tapB);
        writeIndex = (uint16_t) (writeIndex + 1);

        fade = std::min (std::max (fade + fadeIncrement, 0.0f), 1.0f);

        const auto a = ringLeft[readA];
        left[i] = a + (ringLeft[readB] - a) * fade;
        const auto b = ringRight[readA];
        right[i] = b + (ringRight[readB] - b) * fade;
    }

    cleanSpan = std::min (cleanSpan + (uint64_t) numSamples, bufferSize);
}

//==============================================================================
void LookaheadLimiter::SlidingMaximum::clear() noexcept
{
    counters.fill (0);
    held.fill (0.0f);
}

void LookaheadLimiter::SlidingMaximum::process (float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        auto v = std::abs (data[i]);

        for (size_t k = 0; k < 8; ++k)
        {
            if (v >= held[k] || counters[k] >= stageWindow)
            {
                held[k] = v;
                counters[k] = 0;
            }
            else
            {
                ++counters[k];
            }

            v = held[k];
        }

        data[i] = v;
    }
}

//==============================================================================
void LookaheadLimiter::FourPoleSmoother::setSampleRate (float rate, float rateInverse) noexcept
{
    sampleRate = rate;
    sampleRateInverse = rateInverse;
    poleScale = poleFrequency * sampleRateInverse;
}

void LookaheadLimiter::FourPoleSmoother::setAttack (float seconds) noexcept
{
    attackTime = std::max (seconds, minimumTime);
    attackCoefficient = std::exp (-poleScale / attackTime);
}

void LookaheadLimiter::FourPoleSmoother::setRelease (float seconds) noexcept
{
    releaseTime = std::max (seconds, minimumTime);
    releaseCoefficient = std::exp (-poleScale / releaseTime);
}

void LookaheadLimiter::FourPoleSmoother::process (float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        auto x = data[i];

        for (auto& state : states)
        {
            const auto c = x > state ? attackCoefficient : releaseCoefficient;
            state = x + (state - x) * c;
            x = state;
        }

        data[i] = x;
    }
}

//==============================================================================
LookaheadLimiter::LookaheadLimiter()
{
    rampCoefficient = std::exp (-twoPi * sampleRateInverse * rampFrequency);
    holdMaximum.sampleRate = sampleRate;
    envelopeSmoother.setSampleRate (sampleRate, sampleRateInverse);

    setThreshold (requestedThreshold);
    setInputGain (requestedInputGain);
    setRelease (requestedRelease);
    setHold (requestedHold);
    setAttack (requestedAttack);
    settle();
}

void LookaheadLimiter::setThreshold (float decibels)
{
    requestedThreshold = decibels;
    thresholdDecibels = std::max (decibels, -120.0f);
    thresholdGain = decibelsToGainDouble (thresholdDecibels);
}

void LookaheadLimiter::setAttack (float seconds)
{
    requestedAttack = seconds;
    attack = std::max (seconds, minimumTime);
    updateLookahead();
    updateHoldWindow();
}

void LookaheadLimiter::setHold (float seconds)
{
    requestedHold = seconds;
    hold = std::max (seconds, 0.0f);
    updateHoldWindow();
}

void LookaheadLimiter::setRelease (float seconds)
{
    requestedRelease = seconds;
    release = std::max (seconds, minimumTime);
    envelopeSmoother.setRelease (release);
}

void LookaheadLimiter::setInputGain (float decibels)
{
    requestedInputGain = decibels;
    inputGainDecibels = decibels;
    inputGain = decibelsToGainDouble (decibels);
}

void LookaheadLimiter::updateLookahead() noexcept
{
    // Single precision on purpose: the reported latency depends on how this
    // product rounds (0.00075 s at 48 kHz gives 4.5 stages, rounded to 4).
    const float stages = std::rint (attack * lookaheadStageFraction * sampleRate);
    lookaheadSamples = std::min ((uint64_t) stages * 8, maximumLookahead);

    delay.targetDelay = lookaheadSamples;
    delay.extendCleanSpan (lookaheadSamples);
    delay.fadeLength = std::max<uint64_t> (lookaheadSamples, 1);
    delay.fadeStep = 1.0f / (float) delay.fadeLength;
    envelopeSmoother.setAttack (attack);
}

void LookaheadLimiter::updateHoldWindow() noexcept
{
    holdMaximum.windowTime = std::max (attack + hold, 0.0f);
    holdMaximum.stageWindow = (uint64_t) std::rint (holdMaximum.windowTime * SlidingMaximum::stageFraction
                                                    * holdMaximum.sampleRate);
}

void LookaheadLimiter::prepare (int newSampleRate, int blockSize, int numChannels)
{
    preparedSampleRate = newSampleRate;
    preparedBlockSize = blockSize;
    preparedChannels = numChannels;

    // The core always works on two channels; a mono buffer is limited as a
    // linked pair of identical channels.
    const int scratchSize = std::max (blockSize, 0);
    inputScratch.setSize (2, scratchSize, false, true, false);
    outputScratch.setSize (2, scratchSize, false, true, false);

    sampleRate = std::max ((float) newSampleRate, 1.0f);
    sampleRateInverse = 1.0f / sampleRate;
    rampCoefficient = std::exp (-twoPi * sampleRateInverse * rampFrequency);

    holdMaximum.sampleRate = sampleRate;
    envelopeSmoother.setSampleRate (sampleRate, sampleRateInverse);
    updateLookahead();
    updateHoldWindow();
    envelopeSmoother.setRelease (release);

    delay.clear();
    holdMaximum.clear();
    settle();

    prepared = true;
}

void LookaheadLimiter::settle() noexcept
{
    // The state a limiter reaches after a long stretch of quiet input: unity
    // gain, both ramps at their targets, the envelope at the threshold and
    // the delay at its full look-ahead.
    inputGainRamp = inputGain;
    thresholdRamp = thresholdGain;
    envelopeSmoother.states.fill (thresholdGain);
    delay.tapA = delay.tapB = delay.targetDelay;
    delay.fade = 0.0f;
    delay.fadeIncrement = delay.fadeStep;
}

void LookaheadLimiter::reset()
{
    delay.clear();
    holdMaximum.clear();
    inputScratch.clear();
    outputScratch.clear();
    settle();
}

void LookaheadLimiter::process (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (! prepared || preparedBlockSize <= 0 || numSamples <= 0 || numChannels <= 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;

    float* inLeft = inputScratch.getWritePointer (0);
    float* inRight = inputScratch.getWritePointer (1);
    float* outLeft = outputScratch.getWritePointer (0);
    float* outRight = outputScratch.getWritePointer (1);

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, numSamples - start);

        std::copy (left + start, left + start + length, inLeft);
        const float* rightSource = right != nullptr ? right + start : left + start;
        std::copy (rightSource, rightSource + length, inRight);

        processCore (inLeft, inRight, outLeft, outRight, length);

        std::copy (outLeft, outLeft + length, left + start);
        if (right != nullptr)
            std::copy (outRight, outRight + length, right + start);
    }
}

void LookaheadLimiter::processCore (float* left, float* right, float* envelope, float* gain, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        inputGainRamp = inputGain + (inputGainRamp - inputGain) * rampCoefficient;
        left[i] *= inputGainRamp;
        right[i] *= inputGainRamp;
        envelope[i] = std::max (std::abs (left[i]), std::abs (right[i]));
    }

    holdMaximum.process (envelope, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        thresholdRamp = thresholdGain + (thresholdRamp - thresholdGain) * rampCoefficient;
        envelope[i] = std::max (thresholdRamp, envelope[i]);
        gain[i] = thresholdRamp;
    }

    envelopeSmoother.process (envelope, numSamples);

    for (int i = 0; i < numSamples; ++i)
        envelope[i] = gain[i] = gain[i] / envelope[i];

    delay.process (left, right, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        envelope[i] *= left[i];
        gain[i] *= right[i];
    }
}
