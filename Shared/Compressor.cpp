/*
 * Compresses audio blocks in place by a feed-forward path. process cuts the block into parts no
 * longer than the level buffer, and processChunk turns each part into one detector level per
 * sample. The level is either the running RMS of all channels together or the largest rectified
 * sample. GainComputer::process maps those levels to smoothed gain reductions in dB,
 * reductionsToGains adds the makeup ramp and turns the sums into linear gains, and the same gain
 * multiplies every channel. The conversions share two lookup tables built on first use, and
 * nothing is processed until prepare has sized the level buffer.
 */
#include "Compressor.h"

#include "Decibels.h"
#include "FusedMultiplyAdd.h"

#include <array>
#include <cmath>
#include <cstring>

namespace Harmolant
{

namespace
{
    // Entries 0 to 2399 are 0.1 dB steps; index 2400 holds the upper bound used for range checks
    // and as the last interpolation point.
    constexpr int gainTableLast = 2400;

    // 10^((0.1 i - 180) / 20) for i = 0..2399 (-180 dB to +59.9 dB), then 999.9999.
    const std::array<float, gainTableLast + 1>& gainTable()
    {
        static const auto table = [] {
            std::array<float, gainTableLast + 1> t {};
            for (int i = 0; i < gainTableLast; ++i)
                t[(size_t) i] = std::exp2 (std::fma (0.01660964f, (float) i, -29.897352f));
            t[gainTableLast] = 999.9999f;
            return t;
        }();
        return table;
    }

    // log2 (1 + m / 1024) for the ten leading mantissa bits m.
    const std::array<float, 1024>& mantissaTable()
    {
        static const auto table = [] {
            std::array<float, 1024> t {};
            for (int m = 0; m < 1024; ++m)
                t[(size_t) m] = std::log2 (1.0f + (float) m / 1024.0f);
            return t;
        }();
        return table;
    }
}

namespace
{
    // The conversions with the tables at hand, for loops that fetch them once.
    inline float gainToDecibels (const float* gainTable, const float* mantissas, float gain) noexcept
    {
        // The first test also catches NaN, because every comparison with NaN is false.
        if (! (gain > 0.0f) || gain < gainTable[0])
            return -180.0f;

        if (gain > gainTable[gainTableLast])
            return 20.0f * std::log10 (gain);

        uint32_t bits;
        std::memcpy (&bits, &gain, sizeof (bits));
        // Only normal floats reach this point, since table[0] is far above the denormal range, so
        // the value is 2^exponent times 1.m.
        const int exponent = (int) ((bits >> 23) & 0xffu) - 127;
        // Keeping only ten mantissa bits truncates the value, so the table's log lies at or below
        // the exact one.
        const auto mantissa = (size_t) ((bits >> 13) & 0x3ffu);
        // 6.0206 is 20 log10 (2), the decibels per octave. A gain of 1.5 has exponent 0 and m =
        // 512, giving about 0.585 * 6.0206 = 3.52 dB.
        return ((float) exponent + mantissas[mantissa]) * 6.0206f;
    }

    inline float decibelsToGain (const float* gainTable, float decibels) noexcept
    {
        // The negated test sends NaN to zero gain as well.
        if (! (decibels > -180.0f))
            return 0.0f;

        if (decibels >= 60.0f)
            return Harmolant::decibelsToGain (decibels, -180.0f);

        // The table position in 0.1 dB steps. For example, -6 dB gives t = 1740 and returns
        // table[1740], about 0.501.
        const float t = fusedMultiplyAdd (decibels, 10.0f, 1800.0f);
        // t is positive here, so truncation is the floor.
        const int i = (int) t;

        // Just below 60 dB the position can round up to the last entry itself;
        // there is nothing beyond it to interpolate towards.
        if (i >= gainTableLast)
            return gainTable[gainTableLast];

        const float fraction = t - (float) i;
        return gainTable[i] + (gainTable[i + 1] - gainTable[i]) * fraction;
    }
}

float fastGainToDecibels (float gain) noexcept
{
    const auto& table = gainTable();

    // The mantissa table is built on the first call that needs it.
    if (! (gain > 0.0f) || gain < table[0] || gain > table[gainTableLast])
        return gainToDecibels (table.data(), nullptr, gain);

    // The null mantissa pointer above is only passed on paths that return before reading the
    // mantissa table.
    return gainToDecibels (table.data(), mantissaTable().data(), gain);
}

float fastDecibelsToGain (float decibels) noexcept
{
    return decibelsToGain (gainTable().data(), decibels);
}

//==============================================================================
Compressor::GainComputer::Tables Compressor::GainComputer::tables() noexcept
{
    // process fetches these pointers once per call rather than once per sample.
    return { gainTable().data(), mantissaTable().data() };
}

float Compressor::GainComputer::timeCoefficient (float seconds, double rate) noexcept
{
    // A one-pole coefficient. 0.01 s at 48000 Hz gives 1 - e^(-1/480), about 0.00208. When the
    // rate is still 0, the exponent is minus infinity and the coefficient is 1, so the smoothing
    // follows at once.
    return 1.0f - std::exp (-1.0f / (seconds * (float) rate));
}

float Compressor::GainComputer::step (const Tables& t, float level, float& reduction, float& gain) const noexcept
{
    const float levelDecibels = gainToDecibels (t.gain, t.mantissa, std::abs (level));
    const float over = levelDecibels - threshold;

    float target;
    if (over <= -halfKnee)
    {
        target = 0.0f;
    }
    else if (over > halfKnee)
    {
        // slope is negative for ratios above 1. A ratio of 4 gives -0.75, so 8 dB over the
        // threshold gives a target of -6 dB.
        target = slope * over;
    }
    else
    {
        const float intoKnee = over + halfKnee;
        // A quadratic joins the two lines. At over = halfKnee it gives slope * halfKnee, the
        // linear branch's value, so there is no step. A knee of 0 never reaches this branch, so it
        // never divides by zero.
        target = slope * (intoKnee * intoKnee) * 0.5f / knee;
    }

    // Reductions are at most 0, so a target at or above the current value means less reduction:
    // release.
    if (target >= reduction)
    {
        gain = gain + (decibelsToGain (t.gain, target) - gain) * releaseCoefficient;
        // The reduction is re-derived from the smoothed gain so the two stay consistent for the
        // next sample.
        reduction = gainToDecibels (t.gain, t.mantissa, gain);
    }
    else
    {
        reduction = reduction + (target - reduction) * attackCoefficient;
        gain = decibelsToGain (t.gain, reduction);
    }

    return reduction;
}

void Compressor::GainComputer::process (const float* levels, float* reductions, int n) noexcept
{
    const auto t = tables();
    // Working on local copies lets levels and reductions alias, because each level is read before
    // its slot is overwritten.
    float reduction = gainReduction, gain = linearGain;

    for (int i = 0; i < n; ++i)
        reductions[i] = step (t, levels[i], reduction, gain);

    gainReduction = reduction;
    linearGain = gain;
}

void Compressor::GainComputer::reductionsToGains (float* values, int n) noexcept
{
    const float* const table = gainTable().data();

    if (makeupGain.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
            values[i] = decibelsToGain (table, makeupGain.getNextValue() + values[i]);
    }
    else
    {
        // A ramp at rest gives its target at every step.
        const float makeup = makeupGain.getTargetValue();
        for (int i = 0; i < n; ++i)
            values[i] = decibelsToGain (table, makeup + values[i]);
    }
}

void Compressor::GainComputer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    attackCoefficient = timeCoefficient (attackTime, sampleRate);
    releaseCoefficient = timeCoefficient (releaseTime, sampleRate);
    makeupGain.reset (sampleRate, (double) 0.025f);
}

void Compressor::GainComputer::reset() noexcept
{
    gainReduction = 0.0f;
    linearGain = 1.0f;
    makeupGain.setCurrentAndTargetValue (makeupGain.getTargetValue());
}

void Compressor::GainComputer::setAttack (float seconds) noexcept
{
    attackTime = seconds;
    attackCoefficient = timeCoefficient (seconds, sampleRate);
}

void Compressor::GainComputer::setRelease (float seconds) noexcept
{
    releaseTime = seconds;
    releaseCoefficient = timeCoefficient (seconds, sampleRate);
}

void Compressor::GainComputer::setKnee (float decibels) noexcept
{
    knee = decibels;
    halfKnee = decibels * 0.5f;
}

void Compressor::GainComputer::setThreshold (float decibels) noexcept
{
    threshold = decibels;
}

void Compressor::GainComputer::setRatio (float ratio) noexcept
{
    // A ratio of 1 gives slope 0 and no compression; a ratio of 2 gives the default -0.5.
    slope = 1.0f / ratio - 1.0f;
}

void Compressor::GainComputer::setMakeupGain (float decibels, bool immediately) noexcept
{
    if (immediately)
        makeupGain.setCurrentAndTargetValue (decibels);
    else
        makeupGain.setTargetValue (decibels);
}

//==============================================================================
void Compressor::prepare (const juce::dsp::ProcessSpec& spec)
{
    gainComputer.prepare (spec.sampleRate);

    const int maxBlock = (int) spec.maximumBlockSize;
    // The chunk length in process comes from this buffer's size.
    levelBuffer.setSize (2, maxBlock);

    detectorSampleRate = spec.sampleRate;
    updateRmsCoefficient();
    rmsState = 0.0f;

    peakScratch.setSize (1, maxBlock);
    // Clears the levels and detector state left from any earlier rate.
    reset();
}

void Compressor::reset()
{
    gainComputer.reset();
    rmsState = 0.0f;
    levelBuffer.clear();
}

void Compressor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto block = context.getOutputBlock();
    const auto chunk = (size_t) levelBuffer.getNumSamples();

    // Before prepare the buffer has no samples, so the block is left untouched.
    if (block.getNumChannels() == 0 || chunk == 0)
        return;

    // A 1200-sample block with a 512-sample maximum runs as 512, 512 and 176.
    for (size_t start = 0; start < block.getNumSamples(); start += chunk)
        processChunk (block.getSubBlock (start, std::min (chunk, block.getNumSamples() - start)));
}

void Compressor::processChunk (juce::dsp::AudioBlock<float> block) noexcept
{
    const int n = (int) block.getNumSamples();
    const auto numChannels = block.getNumChannels();

    // Stereo RMS takes a loop without per-channel pointer lookups.
    if (rmsDetector && numChannels == 2)
    {
        processStereoRms (block.getChannelPointer (0), block.getChannelPointer (1), n);
        return;
    }

    float* levels = levelBuffer.getWritePointer (0);

    // Detector: one level per sample, linked across the channels.
    if (rmsDetector)
    {
        const float inverseChannels = 1.0f / (float) numChannels;

        for (int i = 0; i < n; ++i)
        {
            float sumOfSquares = 0.0f;
            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                const float x = block.getChannelPointer (ch)[i];
                sumOfSquares += x * x;
            }

            // The mean square over the channels feeds a one-pole average of power; its square root
            // below is the level.
            rmsState = (1.0f - rmsCoefficient) * rmsState + rmsCoefficient * inverseChannels * sumOfSquares;
            levels[i] = std::sqrt (rmsState);
        }
    }
    else
    {
        float* rectified = peakScratch.getWritePointer (0);
        // Peak levels start at 0, and each channel can only raise them.
        juce::FloatVectorOperations::fill (levels, 0.0f, n);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            juce::FloatVectorOperations::abs (rectified, block.getChannelPointer (ch), n);
            juce::FloatVectorOperations::max (levels, levels, rectified, n);
        }
    }

    // Levels to gain reductions, then reductions plus makeup to linear gains.
    gainComputer.process (levels, levels, n);
    gainComputer.reductionsToGains (levels, n);

    for (size_t ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::multiply (block.getChannelPointer (ch), levels, n);
}

void Compressor::processStereoRms (float* left, float* right, int n) noexcept
{
    const float keep = 1.0f - rmsCoefficient;
    // Computed in the same order as the general loop (coefficient times 1/channels, then times the
    // sum), so for two channels both paths give the same bits.
    const float share = rmsCoefficient * (1.0f / 2.0f);
    float mean = rmsState;
    float* levels = levelBuffer.getWritePointer (0);

    for (int i = 0; i < n; ++i)
    {
        float sumOfSquares = 0.0f;
        sumOfSquares += left[i] * left[i];
        sumOfSquares += right[i] * right[i];
        mean = keep * mean + share * sumOfSquares;
        levels[i] = std::sqrt (mean);
    }
    rmsState = mean;

    gainComputer.process (levels, levels, n);
    gainComputer.reductionsToGains (levels, n);

    for (int i = 0; i < n; ++i)
    {
        left[i] *= levels[i];
        right[i] *= levels[i];
    }
}

void Compressor::setAttack (float seconds) noexcept { gainComputer.setAttack (seconds); }
void Compressor::setRelease (float seconds) noexcept { gainComputer.setRelease (seconds); }
void Compressor::setKnee (float decibels) noexcept { gainComputer.setKnee (decibels); }
void Compressor::setThreshold (float decibels) noexcept { gainComputer.setThreshold (decibels); }
void Compressor::setRatio (float ratio) noexcept { gainComputer.setRatio (ratio); }
void Compressor::setMakeupGain (float decibels, bool immediately) noexcept { gainComputer.setMakeupGain (decibels, immediately); }

void Compressor::setRmsDetector (bool on) noexcept
{
    // Setting the same mode again keeps the running RMS state.
    if (on == rmsDetector)
        return;

    rmsState = 0.0f;
    rmsDetector = on;
    updateRmsCoefficient();
}

void Compressor::updateRmsCoefficient() noexcept
{
    // Before prepare the rate is 0, so the coefficient keeps its old value. For example, 0.01 s at
    // 48000 Hz gives about 0.00208.
    if (detectorSampleRate > 0.0 && rmsTime > 0.0f)
        rmsCoefficient = (float) (1.0 - std::exp (-1.0 / ((double) rmsTime * detectorSampleRate)));
}

} // namespace Harmolant
