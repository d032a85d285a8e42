/*
 * Moves a position by one per sample, down towards 0 while bypassed and up towards length
 * otherwise, and mixes processed and dry at position/length; a warm-up set by restartProcessedPath
 * holds the position before it may rise.
 */
#include "Processor/BypassCrossfade.h"

#include <algorithm>

void BypassCrossfade::prepare (int fadeSamples, int warmUpSamples)
{
    // At least 1, so step is finite.
    length = std::max (fadeSamples, 1);
    step = 1.0f / (float) length;
    warmUpLength = std::max (warmUpSamples, 0);
    reset();
}

void BypassCrossfade::reset() noexcept
{
    position = length;
    warmUpLeft = 0;
}

void BypassCrossfade::restartProcessedPath() noexcept
{
    position = 0;
    warmUpLeft = warmUpLength;
}

void BypassCrossfade::process (float* const* processed, const float* const* dry, int numChannels, int numSamples,
                               bool bypassed) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (bypassed)
        {
            if (position > 0)
                --position;
        }
        else if (warmUpLeft > 0)
        {
            // Checked after bypass, so the warm-up counts down only while not bypassed.
            --warmUpLeft;
        }
        else if (position < length)
        {
            ++position;
        }

        // At either end this gives exactly one of the two signals.
        const float processedGain = position == length ? 1.0f : (float) position * step;
        const float dryGain = 1.0f - processedGain;

        for (int ch = 0; ch < numChannels; ++ch)
            processed[ch][i] = processedGain * processed[ch][i] + dryGain * dry[ch][i];
    }
}
