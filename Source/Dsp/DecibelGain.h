#pragma once

#include "Dsp/DspHelpers.h"
#include "Dsp/ExactFloat.h"

// The gain of a level in dB (DspHelpers::decibelsToGain), worked out again
// only when the level differs in its bits from the last one: a level that a
// moving value scales by 0, or that stays at a fixed cap, costs nothing.
class DecibelGain
{
public:
    // The gain of a level.
    float of (float newDecibels) noexcept
    {
        if (! ExactFloat::sameBits (newDecibels, decibels))
        {
            gain = DspHelpers::decibelsToGain (newDecibels, DspHelpers::silenceDecibels);
            decibels = newDecibels;
        }

        return gain;
    }

private:
    float decibels = 0.0f;
    float gain = 1.0f; // of 0 dB, exactly
};
