#pragma once

#include <vector>

// Two-channel delay of a fixed length, used to keep the bypassed signal in
// time with the processed one. Fed during normal processing too, so that a
// switch into bypass continues from the most recent input.
class BypassDelay
{
public:
    // Allocates the delay for the given length in samples (0 passes through)
    // and clears it.
    void prepare (int delaySamples);

    // Clears the delayed signal.
    void reset();

    // Writes samples into the delay without reading it.
    void push (const float* left, const float* right, int numSamples) noexcept;

    // Delays both channels in place.
    void process (float* left, float* right, int numSamples) noexcept;

    // The delay in samples.
    int getDelaySamples() const noexcept { return delay; }

private:
    std::vector<float> ringLeft, ringRight;
    std::vector<float> spareLeft, spareRight; // the next ring, while a long block is delayed
    int delay = 0;
    int position = 0;
};
