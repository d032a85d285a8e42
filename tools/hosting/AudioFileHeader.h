#pragma once

// Reads the header of a WAV (RIFF or RF64) or AIFF (AIFF or AIFC) file and
// checks it against the bytes the file holds, so that nothing downstream
// trusts a size or an encoding the file cannot back up; and decodes the
// frames it found. The decoding is ours rather than the framework's readers:
// those loop for ever on a frame wider than their read buffer and refuse
// AIFF sizes of 2^31 and more.
#include <juce_audio_basics/juce_audio_basics.h>

namespace TolpHosting
{

struct AudioFileHeader
{
    enum class Verdict
    {
        readable,    // an encoding we decode; the fields below describe it
        notAudio,    // neither a WAV nor an AIFF file
        damaged,     // a WAV or AIFF file whose chunks cannot be followed to its audio
        unsupported  // a well-formed file in an encoding we do not decode faithfully
    };

    enum class Container { unknown, wav, aiff };

    Verdict verdict = Verdict::notAudio;
    Container container = Container::unknown;
    juce::String problem;            // why the file is not readable

    int numChannels = 0;
    int bitsPerSample = 0;           // bits each sample occupies in the file
    bool floatingPoint = false;
    bool littleEndian = true;        // byte order of the samples
    bool unsignedBytes = false;      // 8-bit samples stored offset by 128 (WAV)
    double sampleRate = 0.0;         // as the header gives it: any finite value
    juce::int64 dataStart = 0;       // byte offset of the first frame
    juce::int64 declaredFrames = 0;  // frames the header announces
    juce::int64 availableFrames = 0; // whole frames the file holds of those (at most declaredFrames)
    juce::StringArray warnings;      // sizes that were damaged and how they were read around

    int bytesPerFrame() const noexcept { return numChannels * bitsPerSample / 8; }

    // The end of the last byte of audio the file holds: a decoder given the
    // file up to here cannot read past what is there.
    juce::int64 audioEnd() const noexcept { return dataStart + availableFrames * bytesPerFrame(); }
};

// Reads and checks the header at the start of the stream. Sample values are
// 8, 16, 24 or 32-bit integers or 32-bit floating point; anything else is
// reported as unsupported. The stream's position is left anywhere.
AudioFileHeader readAudioFileHeader (juce::InputStream& stream);

// Decodes the first audio.getNumSamples() frames of a readable file into the
// buffer's channels (the file's first channels), exactly as the framework's
// readers convert them. Returns false when the stream ends early.
bool readAudioFrames (juce::InputStream& stream, const AudioFileHeader& header, juce::AudioBuffer<float>& audio);

} // namespace TolpHosting
