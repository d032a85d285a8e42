#pragma once

#include "Dsp/DspHelpers.h"

#include <cmath>
#include <vector>

/** A first-order high-pass with one state per channel: the input minus a
    one-pole low-pass of it.
*/
class OnePoleHighPass
{
public:
    OnePoleHighPass() = default;

    /** Sets the sample rate and the channel count, clears the state and
        recomputes the coefficient for the stored cut-off. */
    void prepare (float newSampleRate, int numChannels);

    /** Sets the corner frequency in Hz. */
    void setCutoff (float frequency) noexcept;

    /** Clears the state of every channel. */
    void reset() noexcept;

    /** Filters one sample of a channel below the prepared count. A channel
        outside the prepared ones passes unchanged. */
    float processSample (float x, int channel) noexcept
    {
        if ((size_t) channel >= state.size())
            return x;

        float& s = state[(size_t) channel];
        s = DspHelpers::fusedMultiplyAdd (coefficient, x - s, s);
        return x - s;
    }

    /** The smoothing coefficient of the inner low-pass. */
    float getCoefficient() const noexcept { return coefficient; }

private:
    void updateCoefficient() noexcept;

    float sampleRate = 44100.0f;
    float cutoff = 1000.0f;
    float coefficient = 0.12470798f;
    std::vector<float> state;
};
