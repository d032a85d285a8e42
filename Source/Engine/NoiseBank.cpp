/*
 * Decodes the five embedded WAV noise recordings once, shares them between banks through a weak
 * reference guarded by a mutex, and plays the selected recording as an endless loop resampled by
 * linear interpolation. Each bank holds aliasing pointers into the shared array, and setSample can
 * replace one entry for that bank alone. prepare, selectSample and setSample recompute the ratio
 * of file rate to host rate and restart playback. render then feeds each channel's two-frame
 * history at that ratio, and the frames that channel 0 consumes advance the shared read position.
 */
#include "Engine/NoiseBank.h"

#include "BinaryData.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <mutex>

namespace
{
NoiseBank::Recordings decodeEmbeddedRecordings()
{
    // The order of this table sets each recording's index, and so which recording selectSample
    // picks.
    const std::pair<const char*, int> resources[NoiseBank::numSamples] = {
        { BinaryData::Cassette_Noise_wav, BinaryData::Cassette_Noise_wavSize },
        { BinaryData::Digital_Sampler_Noise_wav, BinaryData::Digital_Sampler_Noise_wavSize },
        { BinaryData::Reel_To_Reel_Noise_wav, BinaryData::Reel_To_Reel_Noise_wavSize },
        { BinaryData::VHS_Noise_wav, BinaryData::VHS_Noise_wavSize },
        { BinaryData::Vinyl_Noise_wav, BinaryData::Vinyl_Noise_wavSize },
    };
    NoiseBank::Recordings recordings;
    for (int i = 0; i < NoiseBank::numSamples; ++i)
        recordings[(size_t) i] = NoiseBank::loadNoiseSample (resources[i].first, (size_t) resources[i].second);
    return recordings;
}
} // namespace

std::shared_ptr<const NoiseBank::Recordings> NoiseBank::sharedRecordings()
{
    // Only a weak reference stays here, so the samples are freed with the
    // last bank (or other holder) and decoded again by the next one.
    static std::mutex mutex;
    static std::weak_ptr<const Recordings> current;

    const std::scoped_lock lock (mutex);
    if (auto recordings = current.lock())
        return recordings;

    // Decoding runs while the lock is held, so callers that arrive together wait for one decode
    // instead of each decoding.
    auto recordings = std::make_shared<const Recordings> (decodeEmbeddedRecordings());
    current = recordings;
    return recordings;
}

NoiseBank::NoiseBank()
{
    const auto recordings = sharedRecordings();
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::shared_ptr<const Sample> (recordings, &(*recordings)[i]);
}

NoiseBank::~NoiseBank() = default;

NoiseBank::Sample NoiseBank::loadNoiseSample (const void* data, size_t size)
{
    Sample sample;
    juce::WavAudioFormat wav;
    // The false keeps the stream from copying the data; because createReaderFor is told not to
    // delete the stream on failure, it is deleted below when no reader comes back.
    auto* stream = new juce::MemoryInputStream (data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream, false));
    if (reader == nullptr)
    {
        delete stream;
        return sample;
    }
    sample.sampleRate = reader->sampleRate;
    const auto length = (int) reader->lengthInSamples;
    sample.buffer.setSize ((int) reader->numChannels, length);
    reader->read (&sample.buffer, 0, length, 0, true, true);
    return sample;
}

void NoiseBank::prepare (int newHostSampleRate, int /*blockSize*/, int newNumChannels)
{
    hostSampleRate = newHostSampleRate;
    numChannels = newNumChannels;
    updateRateRatio();
    // A negative channel count gives no states; render then writes silence to every channel
    // without a state.
    channelStates.resize ((size_t) juce::jmax (0, numChannels));
    restart();
}

void NoiseBank::reset()
{
    restart();
}

void NoiseBank::selectSample (int index)
{
    currentSample = index;
    updateRateRatio();
    restart();
}

void NoiseBank::setSample (int index, Sample sample)
{
    samples[(size_t) index] = std::make_shared<const Sample> (std::move (sample));
    if (index == currentSample)
    {
        updateRateRatio();
        restart();
    }
}

void NoiseBank::updateRateRatio()
{
    const double fileRate = juce::isPositiveAndBelow (currentSample, numSamples) ? samples[(size_t) currentSample]->sampleRate : 0.0;
    // A 48000 Hz file on a 44100 Hz host gives about 1.088 source frames per output sample; a rate
    // of 0 or an invalid index falls back to 44100 Hz.
    rateRatio = (fileRate > 0.0 ? fileRate : 44100.0) / (double) hostSampleRate;
}

void NoiseBank::restart()
{
    // A fresh state has fraction 1, so the first output sample loads frame 0 and returns the zero
    // history, then interpolation moves toward frame 0.
    readPosition = 0.0;
    for (auto& s : channelStates)
        s = ChannelState();
}

void NoiseBank::render (juce::AudioBuffer<float>& destination)
{
    const int n = destination.getNumSamples();
    const auto* sample = juce::isPositiveAndBelow (currentSample, numSamples) ? samples[(size_t) currentSample].get() : nullptr;
    const int length = sample != nullptr ? sample->buffer.getNumSamples() : 0;
    const int sourceChannels = sample != nullptr ? sample->buffer.getNumChannels() : 0;

    // Nothing to play (a recording that did not decode): silence, and no
    // position to advance.
    if (length <= 0 || sourceChannels <= 0)
    {
        destination.clear();
        return;
    }

    for (int c = 0; c < destination.getNumChannels(); ++c)
    {
        auto* out = destination.getWritePointer (c);
        if (c >= (int) channelStates.size())
        {
            juce::FloatVectorOperations::clear (out, n);
            continue;
        }
        const float* source = sample->buffer.getReadPointer (c < sourceChannels ? c : 0);
        auto& s = channelStates[(size_t) c];
        int frame = (int) readPosition; // next frame to read, wrapping at the end
        int consumed = 0;

        for (int k = 0; k < n; ++k)
        {
            // With a ratio of 2, two frames enter the history per output sample; with 0.5, one
            // frame enters every second sample.
            while (s.fraction >= 1.0)
            {
                s.history[s.writeIndex] = source[frame];
                if (++frame >= length)
                    frame = 0;
                ++consumed;
                s.writeIndex ^= 1;
                s.fraction -= 1.0;
            }
            const float older = s.history[s.writeIndex];
            const float newer = s.history[1 - s.writeIndex];
            // Example: older 0.2, newer 0.6 and fraction 0.25 give 0.3.
            out[k] = older + (float) s.fraction * (newer - older);
            s.fraction += rateRatio;
        }

        // Later channels start where channel 0 stopped.
        if (c == 0)
        {
            readPosition += consumed;
            // consumed counts frames across wraps, so a length of 1000, a position of 990 and 20
            // consumed frames give 10.
            if (readPosition >= length)
                readPosition = std::fmod (readPosition, (double) length);
        }
    }
}
