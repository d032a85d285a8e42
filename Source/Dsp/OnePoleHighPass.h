#pragma once

#include "Dsp/DspHelpers.h"
#include "StereoPair.h"

#include <algorithm>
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

    /** Channels 0 and 1 side by side in the lanes of a pair, the state held
        in registers for a run of samples: each lane does what processSample
        does for its channel. A channel outside the prepared ones is given a
        coefficient and a state of 0, which passes finite samples unchanged. */
    class Stereo
    {
        using Pair = Harmolant::StereoPair<float>;

    public:
        explicit Stereo (const OnePoleHighPass& f) noexcept
            : coefficient (Pair::of (f.coefficientOf (0), f.coefficientOf (1))),
              s (Pair::of (f.stateOf (0), f.stateOf (1)))
        {
        }

        Pair process (Pair x) noexcept
        {
            s = DspHelpers::fusedMultiplyAdd (coefficient, x - s, s);
            return x - s;
        }

        void storeState (OnePoleHighPass& f) const noexcept
        {
            const float values[2] = { s.left(), s.right() };
            for (size_t c = 0; c < std::min (f.state.size(), (size_t) 2); ++c)
                f.state[c] = values[c];
        }

    private:
        Pair coefficient, s;
    };

    /** The smoothing coefficient of the inner low-pass. */
    float getCoefficient() const noexcept { return coefficient; }

private:
    void updateCoefficient() noexcept;
    float coefficientOf (size_t channel) const noexcept { return channel < state.size() ? coefficient : 0.0f; }
    float stateOf (size_t channel) const noexcept { return channel < state.size() ? state[channel] : 0.0f; }

    float sampleRate = 44100.0f;
    float cutoff = 1000.0f;
    float coefficient = 0.12470798f;
    std::vector<float> state;
};
