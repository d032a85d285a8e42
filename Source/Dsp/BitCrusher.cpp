#include "BitCrusher.h"

#include "Dsp/DspHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr int preFilterSections = 12;
constexpr float preFilterQ = 0.79f;
constexpr int bankTableSteps = 127;
constexpr float rampSeconds = 0.05f;

// Marks a cached value as unknown: NaN compares unequal to everything.
constexpr float unknown = std::numeric_limits<float>::quiet_NaN();
} // namespace

BitCrusher::BitCrusher()
    : preFilter (preFilterSections)
{
    bitDepth.setCurrentAndTargetValue (16.0f);
    clockRate.setCurrentAndTargetValue (44100.0f);
    reductionMix.setCurrentAndTargetValue (1.0f);
    jitter.setCurrentAndTargetValue (0.0f);
    preFilterOffset.setCurrentAndTargetValue (0.0f);
}

void BitCrusher::prepare (int newSampleRate, int blockSize, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = std::max (newNumChannels, 0);
    rateScale = 44100.0f / static_cast<float> (sampleRate);
    cutoffLimit = std::min (0.5f * static_cast<float> (sampleRate) - 500.0f, 21550.0f);

    const auto channels = static_cast<size_t> (numChannels);
    phase.assign (channels, 0.0f);
    held.assign (channels, 0.0f);
    previous.assign (channels, 0.0f);

    heldBanks.clear();
    unreducedBanks.clear();
    heldBanks.reserve (channels);
    unreducedBanks.reserve (channels);

    for (size_t c = 0; c < channels; ++c)
    {
        heldBanks.emplace_back (static_cast<float> (sampleRate), bankTableSteps);
        unreducedBanks.emplace_back (static_cast<float> (sampleRate), bankTableSteps);
    }

    const auto rate = static_cast<double> (sampleRate);
    bitDepth.reset (rate, rampSeconds);
    clockRate.reset (rate, rampSeconds);
    reductionMix.reset (rate, rampSeconds);
    jitter.reset (rate, rampSeconds);
    preFilterOffset.reset (rate, rampSeconds);

    for (auto& section : preFilter)
        section.prepare (static_cast<float> (sampleRate));

    postFilter.prepare (static_cast<float> (sampleRate), blockSize, numChannels);

    reset();
}

void BitCrusher::reset()
{
    std::fill (phase.begin(), phase.end(), 0.0f);
    std::fill (held.begin(), held.end(), 0.0f);
    std::fill (previous.begin(), previous.end(), 0.0f);

    for (auto& bank : heldBanks)
        bank.clear();

    for (auto& bank : unreducedBanks)
        bank.clear();

    for (auto& section : preFilter)
        section.reset();

    postFilter.reset();

    lastRateClock = unknown;
    lastFilterClock = unknown;
    lastOffset = unknown;
    lastBitDepth = unknown;
}

namespace
{
template <typename Ramp>
void setRamped (Ramp& ramp, float value, bool immediate)
{
    if (immediate)
        ramp.setCurrentAndTargetValue (value);
    else
        ramp.setTargetValue (value);
}
} // namespace

void BitCrusher::setBitDepth (float bits, bool immediate)            { setRamped (bitDepth, bits, immediate); }
void BitCrusher::setSampleRate (float rate, bool immediate)          { setRamped (clockRate, rate, immediate); }
void BitCrusher::setReductionMix (float mix, bool immediate)         { setRamped (reductionMix, mix, immediate); }
void BitCrusher::setJitter (float amount, bool immediate)            { setRamped (jitter, amount, immediate); }
void BitCrusher::setPreFilterCutoff (float octaves, bool immediate)  { setRamped (preFilterOffset, octaves, immediate); }

void BitCrusher::setJitterMode (int mode) noexcept
{
    jitterMode = (mode == 0 || mode == 1) ? mode : 0;
}

void BitCrusher::setPreFilterEnabled (bool enabled)
{
    if (enabled != preFilterEnabled)
        for (auto& section : preFilter)
            section.reset();

    preFilterEnabled = enabled;
}

void BitCrusher::setPostFilterEnabled (bool enabled)
{
    if (enabled != postFilterEnabled)
        postFilter.reset();

    postFilterEnabled = enabled;
}

void BitCrusher::updateFilters (float clock)
{
    float cutoff = preFilterFactor * clock;
    cutoff = std::min (cutoff, cutoffLimit);
    if (cutoff < 0.001f)
        cutoff = 0.001f;
    cutoff = static_cast<float> (std::min (static_cast<double> (cutoff), static_cast<double> (sampleRate) * 0.5 - 50.0));

    for (auto& section : preFilter)
        section.setParameters (cutoff, preFilterQ, 0.0f);

    static const float postFactor = std::exp2 (-0.24f);
    float postCutoff = postFactor * clock;
    postCutoff = std::min (postCutoff, cutoffLimit);
    if (postCutoff < 0.001f)
        postCutoff = 0.001f;

    postFilter.setCutoff (postCutoff);
}

void BitCrusher::process (juce::AudioBuffer<float>& buffer)
{
    if (sampleRate < 44100)
        return;

    const int channels = std::min ({ buffer.getNumChannels(), numChannels, 2 });
    const int numSamples = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();

    for (int i = 0; i < numSamples; ++i)
    {
        const float mix = reductionMix.getNextValue();
        const float jitterAmount = jitter.getNextValue();
        const float clock = clockRate.getNextValue();
        const float offset = preFilterOffset.getNextValue();
        const float bits = bitDepth.getNextValue();

        if (clock != lastRateClock)
        {
            normalisedRate = clock * rateScale;
            lastRateClock = clock;
        }

        normalisedRate = std::min (normalisedRate, 44100.0f);
        if (normalisedRate < 1.0f)
            normalisedRate = 1.0f;

        if (offset != lastOffset)
        {
            preFilterFactor = std::exp2 (offset - 0.24f);
            updateFilters (clock);
            lastOffset = offset;
            lastFilterClock = clock;
        }
        else if (clock != lastFilterClock)
        {
            updateFilters (clock);
            lastFilterClock = clock;
        }

        const float sharedDraw = jitterMode == 0 ? DspHelpers::threadRandom().nextFloat() : 0.0f;

        if (bits != lastBitDepth)
        {
            const float levels = std::exp2 (bits);
            quantiserStep = levels > 0.0f ? 2.0f / levels : 1.0f;
            lastBitDepth = bits;
        }

        const float holdPeriod = std::max (44100.0f / normalisedRate, 1.0f);
        const float increment = 1.0f / holdPeriod;
        const float levelScale = bits < 2.0f ? bits * 0.5f : 1.0f;
        const float jitterBound = 1.0f / holdPeriod + holdPeriod;
        const float clipLimit = clipToUnity ? 1.0f : 4.0f;

        for (int j = 0; j < channels; ++j)
        {
            const auto c = static_cast<size_t> (j);
            float* const samples = data[j];
            const float x = samples[i];

            float h = x;
            if (preFilterEnabled)
                for (auto& section : preFilter)
                    h = section.processSample (h, j);

            float g = 1.0f;
            if (jitterAmount > 0.0f)
            {
                const float s = jitterMode == 0 ? sharedDraw
                                                : std::sqrt (ownRandom.nextFloat()) - 0.5f;
                g = 1.0f + jitterAmount * s;
            }

            auto& heldBank = heldBanks[c];
            auto& unreducedBank = unreducedBanks[c];
            heldBank.advance();
            unreducedBank.advance();

            phase[c] += increment;

            if (phase[c] >= 1.0f)
            {
                const float tau = std::fma (holdPeriod, phase[c], -holdPeriod);
                const float v = std::fma (tau, previous[c] - h, h);
                float y;

                if (bits < 16.0f)
                {
                    const float sign = v < 0.0f ? -1.0f : 1.0f;
                    y = sign * std::round (std::abs (v) / quantiserStep) * quantiserStep;
                    y = std::clamp (y, -clipLimit, clipLimit);
                    y *= levelScale;
                }
                else
                {
                    y = v;
                }

                phase[c] -= std::clamp (g, 0.0f, jitterBound);

                heldBank.addStep (y - held[c], tau);
                held[c] = y;
            }

            unreducedBank.addStep (h - previous[c], 0.0f);
            previous[c] = h;

            float w = held[c] + heldBank.getOutput();

            if (mix != 1.0f)
            {
                const float o = h + unreducedBank.getOutput();
                w = std::fma (mix, w - o, o);
            }

            if (postFilterEnabled)
                postFilter.processSample (w, j);

            samples[i] = w;
        }
    }
}
