#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

// The five recorded media noises, decoded once per process from the embedded
// WAV files and played as endless loops, resampled to the host rate by linear
// interpolation. Every bank reads the same decoded recordings; each keeps its
// own playback position and resampler state.
class NoiseBank
{
public:
    // One decoded recording.
    struct Sample
    {
        juce::AudioBuffer<float> buffer; // one channel per channel of the file
        double sampleRate = 0.0;         // the file's rate; 0 when it did not decode
    };

    // Resampler state of one output channel.
    struct ChannelState
    {
        float history[2] = { 0.0f, 0.0f }; // the two most recent source frames
        double fraction = 1.0;             // position between the older and the newer frame
        int writeIndex = 0;                // slot the next frame overwrites (the older one)
    };

    // Number of recordings: 0 Cassette, 1 Digital Sampler, 2 Reel To Reel, 3 VHS, 4 Vinyl.
    static constexpr int numSamples = 5;

    // The five decoded recordings, in index order.
    using Recordings = std::array<Sample, numSamples>;

    // Takes the process's decoded recordings, decoding them first when no bank holds them.
    NoiseBank();
    ~NoiseBank();

    // The embedded recordings, decoded once and shared read-only for as long
    // as anyone holds them; safe to call from several threads at once.
    static std::shared_ptr<const Recordings> sharedRecordings();

    // Decodes one WAV file held in memory, without copying it. A file that does
    // not decode gives an empty sample with a sample rate of 0.
    static Sample loadNoiseSample (const void* data, size_t size);

    // Sets the host rate and the number of output channels; restarts playback.
    void prepare (int hostSampleRate, int blockSize, int numChannels);

    // Restarts the current recording from its beginning.
    void reset();

    // Selects recording 0 to 4 and restarts it from its beginning.
    void selectSample (int index);

    // Fills every channel of destination over its full length with the next
    // stretch of the current recording. A recording that did not decode plays silence.
    void render (juce::AudioBuffer<float>& destination);

    // Replaces this bank's recording at an index (for tests and tools that
    // play other material); other banks keep the shared one.
    void setSample (int index, Sample sample);

    // The decoded recording at index 0 to 4.
    const Sample& getSample (int index) const { return *samples[(size_t) index]; }

    // Source frames per output sample.
    double getRateRatio() const noexcept { return rateRatio; }

    // Frame of the current recording at which the next render starts.
    double getReadPosition() const noexcept { return readPosition; }

private:
    void updateRateRatio();
    void restart();

    std::array<std::shared_ptr<const Sample>, numSamples> samples;
    std::vector<ChannelState> channelStates;
    int currentSample = 0;
    double readPosition = 0.0;
    double rateRatio = 1.0;
    int hostSampleRate = 44100;
    int numChannels = 2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NoiseBank)
};
