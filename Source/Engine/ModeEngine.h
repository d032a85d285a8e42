#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** What the effect engine does with a character mode: the operations every
    mode engine (VinylMode, ReelToReelMode, DigitalSamplerMode, VhsMode,
    CassetteMode) has, and the only ones the engine uses. */
class ModeEngine
{
public:
    virtual ~ModeEngine() = default;

    /** Sizes buffers and sets the values that depend on the sample rate (whole Hz). */
    virtual void prepare (int sampleRate, int blockSize, int numChannels) = 0;

    /** Clears all signal state. */
    virtual void reset() = 0;

    /** Processes channels 0 and 1 of the block in place. */
    virtual void process (juce::AudioBuffer<float>& buffer) = 0;

    /** The "bake" amount, 0 to 1. */
    virtual void setBake (float amount) = 0;

    /** The "modulation" amount, 0 to 1. */
    virtual void setModulation (float amount) = 0;

    /** Reseeds the mode's random sources, for reproducible runs; they take it from the next reset. */
    virtual void setRandomSeed (juce::int64 seed) noexcept = 0;

protected:
    ModeEngine() = default;
    ModeEngine (const ModeEngine&) = default;
    ModeEngine& operator= (const ModeEngine&) = default;
};
