#include "Compressor.h"

#include "Dsp/DspHelpers.h"

#include <array>
#include <cmath>
#include <cstring>

namespace Harmolant
{

namespace
{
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

float fastGainToDecibels (float gain) noexcept
{
    const auto& table = gainTable();

    if (! (gain > 0.0f) || gain < table[0])
        return -180.0f;

    if (gain > table[gainTableLast])
        return 20.0f * std::log10 (gain);

    uint32_t bits;
    std::memcpy (&bits, &gain, sizeof (bits));
    const int exponent = (int) ((bits >> 23) & 0xffu) - 127;
    const auto mantissa = (size_t) ((bits >> 13) & 0x3ffu);
    return ((float) exponent + mantissaTable()[mantissa]) * 6.0206f;
}

float fastDecibelsToGain (float decibels) noexcept
{
    const auto& table = gainTable();

    if (! (decibels > -180.0f))
        return 0.0f;

    if (decibels >= 60.0f)
        return std::exp2 (decibels * 0.1660964f);

    const float t = DspHelpers::fusedMultiplyAdd (decibels, 10.0f, 1800.0f);
    const int i = (int) t;

    // Just below 60 dB the position can round up to the last entry itself;
    // there is nothing beyond it to interpolate towards.
    if (i >= gainTableLast)
        return table[gainTableLast];

    const float fraction = t - (float) i;
    return table[(size_t) i] + (table[(size_t) i + 1] - table[(size_t) i]) * fraction;
}

//==============================================================================
float Compressor::GainComputer::timeCoefficient (float seconds, double rate) noexcept
{
    return 1.0f - std::exp (-1.0f / (seconds * (float) rate));
}

void Compressor::GainComputer::process (const float* levels, float* reductions, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float level = fastGainToDecibels (std::abs (levels[i]));
        const float over = level - threshold;

        float target;
        if (over <= -halfKnee)
        {
            target = 0.0f;
        }
        else if (over > halfKnee)
        {
            target = slope * over;
        }
        else
        {
            const float intoKnee = over + halfKnee;
            target = slope * (intoKnee * intoKnee) * 0.5f / knee;
        }

        if (target >= gainReduction)
        {
            linearGain = linearGain + (fastDecibelsToGain (target) - linearGain) * releaseCoefficient;
            gainReduction = fastGainToDecibels (linearGain);
        }
        else
        {
            gainReduction = gainReduction + (target - gainReduction) * attackCoefficient;
            linearGain = fastDecibelsToGain (gainReduction);
        }

        reductions[i] = gainReduction;
    }
}

//==============================================================================
void Compressor::prepare (const juce::dsp::ProcessSpec& spec)
{
    auto& gc = gainComputer;
    gc.sampleRate = spec.sampleRate;
    gc.attackCoefficient = GainComputer::timeCoefficient (gc.attackTime, gc.sampleRate);
    gc.releaseCoefficient = GainComputer::timeCoefficient (gc.releaseTime, gc.sampleRate);
    gc.makeupGain.reset (spec.sampleRate, (double) 0.025f);

    const int maxBlock = (int) spec.maximumBlockSize;
    levelBuffer.setSize (2, maxBlock);

    detectorSampleRate = spec.sampleRate;
    updateRmsCoefficient();
    rmsState = 0.0f;

    peakScratch.setSize (1, maxBlock);
    reset();
}

void Compressor::reset()
{
    gainComputer.gainReduction = 0.0f;
    gainComputer.linearGain = 1.0f;
    gainComputer.makeupGain.setCurrentAndTargetValue (gainComputer.makeupGain.getTargetValue());
    rmsState = 0.0f;
    levelBuffer.clear();
}

void Compressor::process (const juce::dsp::ProcessContextReplacing<float>& context)
{
    auto block = context.getOutputBlock();
    const auto chunk = (size_t) levelBuffer.getNumSamples();

    if (block.getNumChannels() == 0 || chunk == 0)
        return;

    for (size_t start = 0; start < block.getNumSamples(); start += chunk)
        processChunk (block.getSubBlock (start, std::min (chunk, block.getNumSamples() - start)));
}

void Compressor::processChunk (juce::dsp::AudioBlock<float> block) noexcept
{
    const int n = (int) block.getNumSamples();
    const auto numChannels = block.getNumChannels();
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

            rmsState = (1.0f - rmsCoefficient) * rmsState + rmsCoefficient * inverseChannels * sumOfSquares;
            levels[i] = std::sqrt (rmsState);
        }
    }
    else
    {
        float* rectified = peakScratch.getWritePointer (0);
        juce::FloatVectorOperations::fill (levels, 0.0f, n);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            juce::FloatVectorOperations::abs (rectified, block.getChannelPointer (ch), n);
            juce::FloatVectorOperations::max (levels, levels, rectified, n);
        }
    }

    // Levels to gain reductions, then reductions plus makeup to linear gains.
    gainComputer.process (levels, levels, n);

    for (int i = 0; i < n; ++i)
        levels[i] = fastDecibelsToGain (gainComputer.makeupGain.getNextValue() + levels[i]);

    for (size_t ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::multiply (block.getChannelPointer (ch), levels, n);
}

void Compressor::setAttack (float seconds) noexcept
{
    gainComputer.attackTime = seconds;
    gainComputer.attackCoefficient = GainComputer::timeCoefficient (seconds, gainComputer.sampleRate);
}

void Compressor::setRelease (float seconds) noexcept
{
    gainComputer.releaseTime = seconds;
    gainComputer.releaseCoefficient = GainComputer::timeCoefficient (seconds, gainComputer.sampleRate);
}

void Compressor::setKnee (float decibels) noexcept
{
    gainComputer.knee = decibels;
    gainComputer.halfKnee = decibels * 0.5f;
}

void Compressor::setThreshold (float decibels) noexcept
{
    gainComputer.threshold = decibels;
}

void Compressor::setRatio (float ratio) noexcept
{
    gainComputer.slope = 1.0f / ratio - 1.0f;
}

void Compressor::setMakeupGain (float decibels, bool immediately) noexcept
{
    if (immediately)
        gainComputer.makeupGain.setCurrentAndTargetValue (decibels);
    else
        gainComputer.makeupGain.setTargetValue (decibels);
}

void Compressor::setRmsDetector (bool on) noexcept
{
    if (on == rmsDetector)
        return;

    rmsState = 0.0f;
    rmsDetector = on;
    updateRmsCoefficient();
}

void Compressor::updateRmsCoefficient() noexcept
{
    if (detectorSampleRate > 0.0 && rmsTime > 0.0f)
        rmsCoefficient = (float) (1.0 - std::exp (-1.0 / ((double) rmsTime * detectorSampleRate)));
}

} // namespace Harmolant
