#include "Dsp/LookaheadLimiter.h"

#include "Stagger.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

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
    if (numSamples <= 0)
        return;

    // At rest the crossfade sits at one end with both taps on the target, and
    // the whole block reads one tap: write the block, then read it back.
    const bool restingOnB = fade == 1.0f && tapB == targetDelay && fadeIncrement >= 0.0f;
    const bool restingOnA = fade == 0.0f && tapA == targetDelay && fadeIncrement <= 0.0f;

    if ((restingOnA || restingOnB) && targetDelay + (uint64_t) numSamples <= bufferSize)
        processResting (left, right, numSamples);
    else
        processMoving (left, right, numSamples);

    cleanSpan = std::min (cleanSpan + (uint64_t) numSamples, bufferSize);
}

void LookaheadLimiter::LookaheadDelay::processResting (float* left, float* right, int numSamples) noexcept
{
    // Every step of the general loop keeps the taps and the crossfade as they
    // are, apart from the idle tap taking the target; the writes of the block
    // never reach a position the block still reads (the tap plus the block
    // length fits in the ring).
    if (fade == 1.0f)
        tapA = targetDelay;
    else
        tapB = targetDelay;

    const auto mask = (uint64_t) (bufferSize - 1);
    const auto n = (uint64_t) numSamples;
    const uint64_t start = writeIndex;
    const uint64_t firstPart = std::min (n, bufferSize - start);

    std::copy (left, left + firstPart, ringLeft.data() + start);
    std::copy (right, right + firstPart, ringRight.data() + start);
    std::copy (left + firstPart, left + n, ringLeft.data());
    std::copy (right + firstPart, right + n, ringRight.data());

    const float f = fade;
    uint64_t read = (start - targetDelay) & mask;

    for (uint64_t done = 0; done < n;)
    {
        const uint64_t run = std::min (n - done, bufferSize - read);
        const float* fromLeft = ringLeft.data() + read;
        const float* fromRight = ringRight.data() + read;
        float* toLeft = left + done;
        float* toRight = right + done;

        for (uint64_t i = 0; i < run; ++i)
        {
            const float a = fromLeft[i];
            toLeft[i] = a + (a - a) * f;
            const float b = fromRight[i];
            toRight[i] = b + (b - b) * f;
        }

        done += run;
        read = (read + run) & mask;
    }

    const auto last = (uint16_t) (start + n - 1);
    readA = readB = (uint16_t) (last - targetDelay);
    writeIndex = (uint16_t) (start + n);
}

void LookaheadLimiter::LookaheadDelay::processMoving (float* left, float* right, int numSamples) noexcept
{
    float* const ringL = ringLeft.data();
    float* const ringR = ringRight.data();
    uint64_t a = tapA, b = tapB;
    const uint64_t target = targetDelay;
    float f = fade, increment = fadeIncrement;
    const float step = fadeStep;
    uint16_t w = writeIndex, ra = readA, rb = readB;

    for (int i = 0; i < numSamples; ++i)
    {
        ringL[w] = left[i];
        ringR[w] = right[i];

        if (f == 0.0f && target != a)
            increment = step;
        if (f == 1.0f && target != b)
            increment = -step;

        if (f == 1.0f)
            a = target;
        if (f == 0.0f)
            b = target;

        ra = (uint16_t) (w - a);
        rb = (uint16_t) (w - b);
        w = (uint16_t) (w + 1);

        f = std::min (std::max (f + increment, 0.0f), 1.0f);

        const auto x = ringL[ra];
        left[i] = x + (ringL[rb] - x) * f;
        const auto y = ringR[ra];
        right[i] = y + (ringR[rb] - y) * f;
    }

    tapA = a;
    tapB = b;
    fade = f;
    fadeIncrement = increment;
    writeIndex = w;
    readA = ra;
    readB = rb;
}

//==============================================================================
void LookaheadLimiter::SlidingMaximum::clear() noexcept
{
    counters.fill (0);
    held.fill (0.0f);
}

bool LookaheadLimiter::SlidingMaximum::containsNaN (const float* data, int numSamples) noexcept
{
    int i = 0;
    __m128 unordered = _mm_setzero_ps();
    for (; i + 4 <= numSamples; i += 4)
    {
        const __m128 x = _mm_loadu_ps (data + i);
        unordered = _mm_or_ps (unordered, _mm_cmpunord_ps (x, x));
    }
    if (_mm_movemask_ps (unordered) != 0)
        return true;
    return std::any_of (data + i, data + numSamples, [] (float x) { return std::isnan (x); });
}

void LookaheadLimiter::SlidingMaximum::process (float* data, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Counters run in 32-bit lanes. A counter at or past the window behaves
    // the same whatever its value (the stage takes the next value and starts
    // again from 0), so counters are clamped to the window on the way in.
    if (stageWindow < ((uint64_t) 1 << 30))
    {
        if (! containsNaN (data, numSamples) && ! containsNaN (held.data(), (int) held.size()))
            processStaggered<true> (data, numSamples);
        else
            processStaggered<false> (data, numSamples);
        return;
    }

    processScalar (data, numSamples);
}

void LookaheadLimiter::SlidingMaximum::processScalar (float* data, int numSamples) noexcept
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

template <bool withoutNaN>
void LookaheadLimiter::SlidingMaximum::processStaggered (float* data, int numSamples) noexcept
{
    // The eight stages run side by side in two vectors of four lanes, each
    // one sample behind the stage before it: at step t, stage k works on
    // sample t - k, taking what stage k - 1 held after the step before. The
    // stages then no longer wait for each other within a sample, and no
    // branch depends on the signal. Every lane does what one stage does:
    //     take = v >= held || counter >= window
    //     held = take ? v : held,   counter = take ? 0 : counter + 1
    // written as held = expired ? v : max (v, held) with the operand order of
    // maxps, which keeps held for an unordered pair as the comparison does.
    const auto window = (uint32_t) stageWindow;
    const auto clampedCounter = [window] (uint64_t c) { return (int) std::min (c, (uint64_t) window); };

    __m128 heldLow = _mm_loadu_ps (held.data());
    __m128 heldHigh = _mm_loadu_ps (held.data() + 4);
    __m128i countLow = _mm_setr_epi32 (clampedCounter (counters[0]), clampedCounter (counters[1]),
                                       clampedCounter (counters[2]), clampedCounter (counters[3]));
    __m128i countHigh = _mm_setr_epi32 (clampedCounter (counters[4]), clampedCounter (counters[5]),
                                        clampedCounter (counters[6]), clampedCounter (counters[7]));

    const __m128i windowMinusOne = _mm_set1_epi32 ((int) window - 1);
    const __m128i one = _mm_set1_epi32 (1);
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128i laneIndexLow = _mm_setr_epi32 (0, 1, 2, 3);
    const __m128i laneIndexHigh = _mm_setr_epi32 (4, 5, 6, 7);

    const auto select = [] (__m128 mask, __m128 ifTrue, __m128 ifFalse)
    {
        return _mm_or_ps (_mm_and_ps (mask, ifTrue), _mm_andnot_ps (mask, ifFalse));
    };

    const auto step = [&] (__m128 input, bool allActive, int t)
    {
        // Stage k's input is stage k - 1's held value from the step before.
        const __m128 inLow = _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (heldLow), 4)), input);
        const __m128 inHigh = _mm_move_ss (_mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (heldHigh), 4)),
                                           _mm_shuffle_ps (heldLow, heldLow, _MM_SHUFFLE (3, 3, 3, 3)));

        const auto stageStep = [&] (__m128 v, __m128& h, __m128i& c, __m128i laneIndex)
        {
            const __m128 expired = _mm_castsi128_ps (_mm_cmpgt_epi32 (c, windowMinusOne));
            const __m128 take = _mm_or_ps (_mm_cmpge_ps (v, h), expired);

            // Without NaN every value here is a magnitude (+0 or more), and an
            // expired stage's held value cleared to +0 gives max (v, +0) = v:
            // the select then leaves the path from one step to the next.
            __m128 newHeld = withoutNaN ? _mm_max_ps (v, _mm_andnot_ps (expired, h)) : select (expired, v, _mm_max_ps (v, h));
            __m128i newCount = _mm_andnot_si128 (_mm_castps_si128 (take), _mm_add_epi32 (c, one));

            if (! allActive)
            {
                // Stage k works at step t only on samples 0 .. n - 1: t - k in range.
                const __m128i active = Harmolant::Stagger::worksInLanes (laneIndex, t, numSamples);
                newHeld = select (_mm_castsi128_ps (active), newHeld, h);
                newCount = _mm_or_si128 (_mm_and_si128 (active, newCount), _mm_andnot_si128 (active, c));
            }

            h = newHeld;
            c = newCount;
        };

        stageStep (inLow, heldLow, countLow, laneIndexLow);
        stageStep (inHigh, heldHigh, countHigh, laneIndexHigh);
    };

    const auto inputAt = [&] (int t)
    {
        return t < numSamples ? _mm_and_ps (_mm_load_ss (data + t), signMask) : _mm_setzero_ps();
    };
    const auto storeOutput = [&] (int t)
    {
        if (t >= 7)
            _mm_store_ss (data + t - 7, _mm_shuffle_ps (heldHigh, heldHigh, _MM_SHUFFLE (3, 3, 3, 3)));
    };

    Harmolant::Stagger::run<8> (
        numSamples,
        [&] (int t)
        {
            step (inputAt (t), false, t);
            storeOutput (t);
        },
        [&] (int from, int to)
        {
            for (int t = from; t < to; ++t)
            {
                step (_mm_and_ps (_mm_load_ss (data + t), signMask), true, t);
                _mm_store_ss (data + t - 7, _mm_shuffle_ps (heldHigh, heldHigh, _MM_SHUFFLE (3, 3, 3, 3)));
            }
        });

    _mm_storeu_ps (held.data(), heldLow);
    _mm_storeu_ps (held.data() + 4, heldHigh);

    alignas (16) int32_t count[8];
    _mm_store_si128 ((__m128i*) count, countLow);
    _mm_store_si128 ((__m128i*) (count + 4), countHigh);
    for (size_t k = 0; k < 8; ++k)
        counters[k] = (uint64_t) (uint32_t) count[k];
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
    float s0 = states[0], s1 = states[1], s2 = states[2], s3 = states[3];

    // Settled: every pole holds the value that arrives at every sample, so
    // each step gives x + 0 * c = x and nothing moves.
    if (s0 == s1 && s1 == s2 && s2 == s3 && s0 != 0.0f && std::isfinite (s0)
        && std::all_of (data, data + numSamples, [s0] (float x) { return x == s0; }))
        return;

    const float attack = attackCoefficient, release = releaseCoefficient;
    const auto pole = [attack, release] (float x, float& state) noexcept
    {
        const auto c = x > state ? attack : release;
        state = x + (state - x) * c;
        return state;
    };

    for (int i = 0; i < numSamples; ++i)
        data[i] = pole (pole (pole (pole (data[i], s0), s1), s2), s3);

    states = { s0, s1, s2, s3 };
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

    // The core works in place on the buffer's channels; a mono buffer's
    // second channel is a copy of the first, whose output is dropped.
    float* monoRight = inputScratch.getWritePointer (1);
    float* envelope = outputScratch.getWritePointer (0);
    float* gain = outputScratch.getWritePointer (1);

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const int length = std::min (preparedBlockSize, numSamples - start);
        float* const l = left + start;
        float* r = right != nullptr ? right + start : monoRight;

        if (right == nullptr)
            std::copy (l, l + length, monoRight);

        processCore (l, r, envelope, gain, length);
    }
}

void LookaheadLimiter::processCore (float* left, float* right, float* envelope, float* gain, int numSamples) noexcept
{
    const float coefficient = rampCoefficient;

    // A ramp at its target stays there (target + 0 * coefficient), so a
    // settled ramp is a constant.
    const auto settled = [] (float ramp, float target) { return ramp == target && std::isfinite (target); };

    if (settled (inputGainRamp, inputGain))
    {
        const float g = inputGainRamp;
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= g;
            right[i] *= g;
            envelope[i] = std::max (std::abs (left[i]), std::abs (right[i]));
        }
    }
    else
    {
        float ramp = inputGainRamp;
        const float target = inputGain;
        for (int i = 0; i < numSamples; ++i)
        {
            ramp = target + (ramp - target) * coefficient;
            left[i] *= ramp;
            right[i] *= ramp;
            envelope[i] = std::max (std::abs (left[i]), std::abs (right[i]));
        }
        inputGainRamp = ramp;
    }

    holdMaximum.process (envelope, numSamples);

    if (settled (thresholdRamp, thresholdGain))
    {
        const float t = thresholdRamp;
        for (int i = 0; i < numSamples; ++i)
        {
            envelope[i] = std::max (t, envelope[i]);
            gain[i] = t;
        }
    }
    else
    {
        float ramp = thresholdRamp;
        const float target = thresholdGain;
        for (int i = 0; i < numSamples; ++i)
        {
            ramp = target + (ramp - target) * coefficient;
            envelope[i] = std::max (ramp, envelope[i]);
            gain[i] = ramp;
        }
        thresholdRamp = ramp;
    }

    envelopeSmoother.process (envelope, numSamples);

    for (int i = 0; i < numSamples; ++i)
        gain[i] = gain[i] / envelope[i];

    delay.process (left, right, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = gain[i] * left[i];
        right[i] = gain[i] * right[i];
    }
}
