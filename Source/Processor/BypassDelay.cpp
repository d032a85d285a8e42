#include "Processor/BypassDelay.h"

#include <algorithm>
#include <cstdint>

void BypassDelay::prepare (int delaySamples)
{
    delay = std::max (delaySamples, 0);
    ringLeft.assign ((size_t) delay, 0.0f);
    ringRight.assign ((size_t) delay, 0.0f);
    spareLeft.assign ((size_t) delay, 0.0f);
    spareRight.assign ((size_t) delay, 0.0f);
    position = 0;
}

void BypassDelay::reset()
{
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);
    position = 0;
}

// Short blocks go through the ring in runs that end where it wraps, the same
// as sample by sample.

void BypassDelay::push (const float* left, const float* right, int numSamples) noexcept
{
    if (delay == 0)
        return;

    // Only the newest `delay` samples stay in the ring.
    const int skipped = std::max (numSamples - delay, 0);
    position = (int) (((int64_t) position + skipped) % delay);

    for (int i = skipped; i < numSamples;)
    {
        const int run = std::min (numSamples - i, delay - position);
        std::copy (left + i, left + i + run, ringLeft.begin() + position);
        std::copy (right + i, right + i + run, ringRight.begin() + position);
        i += run;
        position = position + run == delay ? 0 : position + run;
    }
}

void BypassDelay::process (float* left, float* right, int numSamples) noexcept
{
    if (delay == 0)
        return;

    if (numSamples >= delay)
    {
        // The block's last `delay` samples become the ring; the rest moves up
        // behind the ring's old contents, oldest first.
        const auto delayBlock = [this, numSamples] (float* data, std::vector<float>& ring, std::vector<float>& spare)
        {
            std::copy (data + numSamples - delay, data + numSamples, spare.begin());
            std::copy_backward (data, data + numSamples - delay, data + numSamples);
            const auto oldest = ring.begin() + position;
            std::copy (ring.begin(), oldest, std::copy (oldest, ring.end(), data));
            ring.swap (spare);
        };

        delayBlock (left, ringLeft, spareLeft);
        delayBlock (right, ringRight, spareRight);
        position = 0;
        return;
    }

    for (int i = 0; i < numSamples;)
    {
        const int run = std::min (numSamples - i, delay - position);
        std::swap_ranges (left + i, left + i + run, ringLeft.begin() + position);
        std::swap_ranges (right + i, right + i + run, ringRight.begin() + position);
        i += run;
        position = position + run == delay ? 0 : position + run;
    }
}
