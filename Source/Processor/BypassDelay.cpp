#include "BypassDelay.h"

#include <algorithm>

void BypassDelay::prepare (int delaySamples)
{
    delay = std::max (delaySamples, 0);
    ringLeft.assign ((size_t) delay, 0.0f);
    ringRight.assign ((size_t) delay, 0.0f);
    position = 0;
}

void BypassDelay::reset()
{
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);
    position = 0;
}

void BypassDelay::push (const float* left, const float* right, int numSamples) noexcept
{
    if (delay == 0)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        ringLeft[(size_t) position] = left[i];
        ringRight[(size_t) position] = right[i];
        if (++position == delay)
            position = 0;
    }
}

void BypassDelay::process (float* left, float* right, int numSamples) noexcept
{
    if (delay == 0)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        std::swap (left[i], ringLeft[(size_t) position]);
        std::swap (right[i], ringRight[(size_t) position]);
        if (++position == delay)
            position = 0;
    }
}
