#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace RampDetail
{
    // True when a new target is close enough to the current one to be ignored:
    // within the smallest normal float, or within one float epsilon relative to
    // the larger magnitude. Values that are not finite compare exactly.
    inline bool isSameTarget (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const float diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
            || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // The state and rules shared by the linear and the multiplicative ramp.
    // A ramp moves from its current value to its target in a fixed number of
    // steps, one per call of getNextValue().
    template <bool multiplicative>
    class Ramp
    {
    public:
        /** Creates a ramp that stands at the given value, with a length of 0 steps. */
        explicit Ramp (float initialValue = 0.0f) noexcept
            : currentValue (initialValue), target (initialValue)
        {
        }

        /** Sets the ramp length to floor (rampSeconds * sampleRate) steps, computed
            in double precision, and jumps to the target. */
        void reset (double sampleRate, double rampSeconds) noexcept
        {
            reset ((int) std::floor (rampSeconds * sampleRate));
        }

        /** Sets the ramp length in steps and jumps to the target. A length of 0 or
            less makes every new target take effect at once. */
        void reset (int numSteps) noexcept
        {
            stepsToTarget = numSteps;
            setCurrentAndTargetValue (target);
        }

        /** Jumps to a value: current value and target both become it. */
        void setCurrentAndTargetValue (float newValue) noexcept
        {
            target = currentValue = newValue;
            countdown = 0;
        }

        /** Starts a ramp from the current value to a new target over the full
            length. A target approximately equal to the present one is ignored. */
        void setTargetValue (float newValue) noexcept
        {
            if (isSameTarget (newValue, target))
                return;

            if (stepsToTarget <= 0)
            {
                setCurrentAndTargetValue (newValue);
                return;
            }

            target = newValue;
            countdown = stepsToTarget;
            setStepSize();
        }

        /** Advances the ramp by one step and returns the new current value. */
        float getNextValue() noexcept
        {
            if (countdown <= 0)
                return target;

            --countdown;

            if (countdown > 0)
                advance();
            else
                currentValue = target;

            return currentValue;
        }

        /** Advances the ramp by numSamples steps and returns the current value. */
        float skip (int numSamples) noexcept
        {
            if (numSamples >= countdown)
            {
                setCurrentAndTargetValue (target);
                return target;
            }

            if constexpr (multiplicative)
                currentValue *= (float) std::pow (step, numSamples);
            else
                currentValue += step * (float) numSamples;

            countdown -= numSamples;
            return currentValue;
        }

        /** The value last returned (or jumped to). */
        float getCurrentValue() const noexcept { return currentValue; }

        /** The value the ramp is heading for. */
        float getTargetValue() const noexcept { return target; }

        /** True while steps remain before the target is reached. */
        bool isSmoothing() const noexcept { return countdown > 0; }

        /** The ramp length in steps. */
        int getRampLength() const noexcept { return stepsToTarget; }

    private:
        void setStepSize() noexcept
        {
            if constexpr (multiplicative)
                step = std::exp ((std::log (std::abs (target)) - std::log (std::abs (currentValue))) / (float) countdown);
            else
                step = (target - currentValue) / (float) countdown;
        }

        void advance() noexcept
        {
            if constexpr (multiplicative)
                currentValue *= step;
            else
                currentValue += step;
        }

        float currentValue = 0.0f;
        float target = 0.0f;
        int countdown = 0;
        float step = 0.0f;
        int stepsToTarget = 0;
    };
}

/** A parameter ramp that moves by equal steps from its current value to its
    target. Setting the ramp length makes it jump to its target. */
class LinearRamp final : public RampDetail::Ramp<false>
{
public:
    using Ramp::Ramp;
};

/** A ramp that moves by equal ratios from its current value to its target.
    Neither value may be 0. */
class MultiplicativeRamp final : public RampDetail::Ramp<true>
{
public:
    using Ramp::Ramp;
};
