#pragma once

// The mix of the processed signal and the dry (latency-aligned) signal while
// bypass is switched: a linear crossfade in either direction. On the way out
// of bypass the processed signal is first held back for a warm-up, while the
// restarted processing fills its look-ahead with current audio.
class BypassCrossfade
{
public:
    // Sets the crossfade and warm-up lengths in samples and returns to the
    // processed signal alone.
    void prepare (int fadeSamples, int warmUpSamples);

    // Returns to the processed signal alone, with no switch under way.
    void reset() noexcept;

    // Only the processed signal is heard and no switch is under way.
    bool isProcessed() const noexcept { return position == length && warmUpLeft == 0; }

    // Only the dry signal is heard.
    bool isBypassed() const noexcept { return position == 0; }

    // The processing started afresh and holds no audio yet: the dry signal
    // alone is heard, and a way back waits out the warm-up first.
    void restartProcessedPath() noexcept;

    // Replaces the processed samples by the mix, sample by sample moving
    // towards the dry signal while bypassed and towards the processed one
    // otherwise.
    void process (float* const* processed, const float* const* dry, int numChannels, int numSamples,
                  bool bypassed) noexcept;

    // The crossfade length in samples.
    int getFadeSamples() const noexcept { return length; }

    // The warm-up length in samples.
    int getWarmUpSamples() const noexcept { return warmUpLength; }

private:
    int length = 1;
    int position = 1;
    float step = 1.0f;
    int warmUpLength = 0;
    int warmUpLeft = 0;
};
