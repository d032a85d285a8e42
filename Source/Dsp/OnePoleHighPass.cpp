/*
 * Keeps one state per channel for the high-pass and derives the inner low-pass coefficient from
 * the sample rate and cut-off; prepare and setCutoff both recompute it, so they may be called in
 * either order.
 */
#include "Dsp/OnePoleHighPass.h"

#include <algorithm>

void OnePoleHighPass::prepare (float newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    // A negative channel count gives no state, so processSample then passes every channel
    // unchanged.
    state.assign ((size_t) std::max (0, numChannels), 0.0f);
    updateCoefficient();
}

void OnePoleHighPass::setCutoff (float frequency) noexcept
{
    cutoff = frequency;
    updateCoefficient();
}

void OnePoleHighPass::reset() noexcept
{
    std::fill (state.begin(), state.end(), 0.0f);
}

void OnePoleHighPass::updateCoefficient() noexcept
{
    // 0.15915494 is 1 / (2 pi): the low-pass time constant over the period.
    const float period = 1.0f / sampleRate;
    // At 44100 Hz and 1000 Hz the period is 2.2676e-5 s and the time constant 1.5915e-4 s, giving
    // 0.1247, the default coefficient.
    coefficient = period / (period + 0.15915494f / cutoff);
}
