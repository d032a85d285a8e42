#include "AudioFileHeader.h"

#include <cmath>
#include <optional>

namespace TolpHosting
{

namespace
{
using Header = AudioFileHeader;

// A fixed-size piece of the file read into memory, with little- and
// big-endian accessors that never read past what was read.
struct Bytes
{
    juce::uint8 data[40] {};
    int size = 0;

    bool read (juce::InputStream& stream, juce::int64 position, int count)
    {
        jassert (count <= (int) sizeof (data));
        size = stream.setPosition (position) ? stream.read (data, count) : 0;
        return size == count;
    }

    bool is (int offset, const char* id) const { return offset + 4 <= size && std::memcmp (data + offset, id, 4) == 0; }
    juce::uint32 le16 (int offset) const { return (juce::uint32) data[offset] | (juce::uint32) data[offset + 1] << 8; }
    juce::uint32 le32 (int offset) const { return le16 (offset) | le16 (offset + 2) << 16; }
    juce::uint64 le64 (int offset) const { return (juce::uint64) le32 (offset) | (juce::uint64) le32 (offset + 4) << 32; }
    juce::uint32 be16 (int offset) const { return (juce::uint32) data[offset] << 8 | (juce::uint32) data[offset + 1]; }
    juce::uint32 be32 (int offset) const { return be16 (offset) << 16 | be16 (offset + 2); }
    juce::uint64 be64 (int offset) const { return (juce::uint64) be32 (offset) << 32 | be32 (offset + 4); }

    // A chunk ID as text, with anything but printable ASCII shown as '?'.
    juce::String id (int offset) const
    {
        juce::String text;
        for (int i = offset; i < offset + 4 && i < size; ++i)
            text << (data[i] >= 0x20 && data[i] < 0x7f ? (char) data[i] : '?');
        return text;
    }
};

Header fail (Header header, Header::Verdict verdict, const juce::String& problem)
{
    header.verdict = verdict;
    header.problem = problem;
    return header;
}

// The sample layouts the decoders turn into exactly the values stored.
bool decodable (int bitsPerSample, bool floatingPoint)
{
    return floatingPoint ? bitsPerSample == 32
                         : (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32);
}

juce::String describeEncoding (int bitsPerSample, bool floatingPoint)
{
    return juce::String (bitsPerSample) + (floatingPoint ? "-bit floating point" : "-bit PCM");
}

// Checks the channels and sample layout a format or common chunk gave.
std::optional<Header> checkSamples (const Header& header, const char* chunkName)
{
    if (header.numChannels == 0)
        return fail (header, Header::Verdict::damaged, juce::String ("its ") + chunkName + " chunk gives no channels");
    if (! decodable (header.bitsPerSample, header.floatingPoint))
        return fail (header, Header::Verdict::unsupported,
                     describeEncoding (header.bitsPerSample, header.floatingPoint)
                         + " samples are not supported (8, 16, 24 or 32-bit PCM and 32-bit floating point are)");
    return std::nullopt;
}

// Takes a sample rate the header gives; a result when the field holds no
// number at all. A rate out of the range we render at is for the caller to
// refuse, naming it.
std::optional<Header> takeSampleRate (Header& header, double rate)
{
    header.sampleRate = rate;
    if (std::isnan (rate))
        return fail (header, Header::Verdict::damaged, "its sample rate field is damaged (not a number)");
    if (std::isinf (rate))
        return fail (header, Header::Verdict::damaged, "its sample rate field is damaged (infinite)");
    return std::nullopt;
}

// Fills in the frames: what the header declares and the whole frames between
// the start of the audio and the end of the data chunk or of the file,
// whichever comes first.
Header withFrames (Header header, juce::int64 dataStart, juce::uint64 chunkBytes, juce::uint64 declaredFrames,
                   juce::int64 fileSize)
{
    const auto frameBytes = (juce::uint64) header.bytesPerFrame();
    const auto bytesInFile = (juce::uint64) juce::jmax ((juce::int64) 0, fileSize - dataStart);
    header.verdict = Header::Verdict::readable;
    header.dataStart = dataStart;
    header.declaredFrames = (juce::int64) juce::jmin (declaredFrames, (juce::uint64) std::numeric_limits<juce::int64>::max());
    header.availableFrames = (juce::int64) juce::jmin (declaredFrames, juce::jmin (chunkBytes, bytesInFile) / frameBytes);
    return header;
}

struct Chunk
{
    Bytes id;              // the chunk's ID and size, as read
    juce::int64 size = 0;  // the size its header gives
    juce::int64 body = 0;  // where its contents start
};

// Visits the chunks from position to the end of the file until visit
// returns a result. Every chunk before the audio chunk must lie within the
// file; the audio chunk may claim more. A form size that ends before the
// audio chunk (0, as a recording cut off before its header was finished
// leaves it) is read past, with a warning in the result.
template <typename Visit>
std::optional<Header> forEachChunk (juce::InputStream& stream, juce::int64 position, const Bytes& start,
                                    juce::int64 fileSize, bool bigEndian, const char* audioChunk, Visit&& visit)
{
    const auto formSize = bigEndian ? start.be32 (4) : start.le32 (4);

    while (position + 8 <= fileSize)
    {
        Chunk chunk;
        chunk.id.read (stream, position, 8);
        chunk.size = (juce::int64) (bigEndian ? chunk.id.be32 (4) : chunk.id.le32 (4));
        chunk.body = position + 8;

        if (! chunk.id.is (0, audioChunk) && chunk.body + chunk.size > fileSize)
            return fail ({}, Header::Verdict::damaged,
                         "its \"" + chunk.id.id (0) + "\" chunk runs past the end of the file, before any audio data");

        if (auto result = visit (chunk))
        {
            if (chunk.id.is (0, audioChunk) && result->verdict == Header::Verdict::readable
                && chunk.body > (juce::int64) formSize + 8)
                result->warnings.add ("has a damaged " + start.id (0) + " size (" + juce::String (formSize)
                                      + " bytes, less than its chunks take): reading on to the end of the file");
            return result;
        }

        position = chunk.body + chunk.size + (chunk.size & 1);
    }

    return std::nullopt;
}

// Reads a WAV format chunk into the header; a result when it is refused.
std::optional<Header> readWavFormat (juce::InputStream& stream, const Chunk& chunk, Header& header)
{
    Bytes format;
    if (chunk.size < 16 || ! format.read (stream, chunk.body, (int) juce::jmin (chunk.size, (juce::int64) 40)))
        return fail (header, Header::Verdict::damaged, "its format chunk is too short");

    auto tag = format.le16 (0);
    header.numChannels = (int) format.le16 (2);
    if (auto refused = takeSampleRate (header, (double) format.le32 (4)))
        return refused;
    const auto blockAlign = (int) format.le16 (12);
    header.bitsPerSample = (int) format.le16 (14);

    if (tag == 0xfffe) // WAVE_FORMAT_EXTENSIBLE: the encoding is in the sub-format's first two bytes
    {
        static const juce::uint8 guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        if (chunk.size < 40)
            return fail (header, Header::Verdict::damaged, "its extensible format chunk is too short");
        const auto validBits = (int) format.le16 (18);
        if (std::memcmp (format.data + 26, guidTail, sizeof (guidTail)) != 0)
            return fail (header, Header::Verdict::unsupported, "its extensible format's sub-format is not PCM or floating point");
        if (validBits == 0 || validBits > header.bitsPerSample)
            return fail (header, Header::Verdict::damaged, "its format chunk gives " + juce::String (validBits)
                             + " valid bits in " + juce::String (header.bitsPerSample) + "-bit samples");
        tag = format.le16 (24);
    }

    if (tag != 1 && tag != 3)
        return fail (header, Header::Verdict::unsupported,
                     "its encoding (WAV format tag " + juce::String (tag) + ") is not supported; only PCM and floating point are");

    header.floatingPoint = tag == 3;
    header.unsignedBytes = header.bitsPerSample == 8;
    if (auto refused = checkSamples (header, "format"))
        return refused;

    if (blockAlign != header.bytesPerFrame())
        return fail (header, Header::Verdict::unsupported,
                     "its frames are " + juce::String (blockAlign) + " bytes, not the "
                         + juce::String (header.bytesPerFrame()) + " its channels and sample size need");
    return std::nullopt;
}

Header readWav (juce::InputStream& stream, const Bytes& start, juce::int64 fileSize)
{
    Header header;
    header.container = Header::Container::wav;
    const bool rf64 = start.is (0, "RF64");
    juce::int64 position = 12;
    juce::uint64 rf64DataSize = 0;

    // An RF64 file keeps its sizes in a "ds64" chunk first.
    if (rf64)
    {
        Bytes ds64;
        if (! ds64.read (stream, position, 8 + 28) || ! ds64.is (0, "ds64") || ds64.le32 (4) < 28)
            return fail (header, Header::Verdict::damaged, "its RF64 header has no \"ds64\" chunk with the sizes");
        rf64DataSize = ds64.le64 (16);
        position += 8 + ds64.le32 (4) + (ds64.le32 (4) & 1);
    }

    bool haveFormat = false, dataBeforeFormat = false;

    auto result = forEachChunk (stream, position, start, fileSize, false, "data", [&] (const Chunk& chunk) -> std::optional<Header>
    {
        if (chunk.id.is (0, "data"))
        {
            // Look on for a format chunk, to say what is wrong.
            if (! haveFormat)
            {
                dataBeforeFormat = true;
                return std::nullopt;
            }

            // A size of 0 in front of audio is a header that was never
            // finished: RF64's own size falls back to the data chunk's,
            // and a data chunk without a whole frame to the bytes that
            // follow it.
            auto bytes = rf64 ? rf64DataSize : (juce::uint64) chunk.size;
            juce::StringArray warnings;
            const auto bytesInFile = juce::jmax ((juce::int64) 0, fileSize - chunk.body);
            if (bytes == 0 && rf64 && chunk.size != 0 && chunk.size != 0xffffffff)
            {
                bytes = (juce::uint64) chunk.size;
                warnings.add ("gives a data size of 0 in its \"ds64\" chunk: reading the data chunk's own size ("
                              + juce::String (chunk.size) + " bytes)");
            }
            else if (bytes < (juce::uint64) header.bytesPerFrame() && bytesInFile >= header.bytesPerFrame())
            {
                warnings.add ("gives a data size of " + juce::String (bytes) + (rf64 ? " in its \"ds64\" chunk" : "") + " while "
                              + juce::String (bytesInFile) + " bytes follow: reading them to the end of the file");
                bytes = (juce::uint64) bytesInFile;
            }

            auto found = withFrames (header, chunk.body, bytes, bytes / (juce::uint64) header.bytesPerFrame(), fileSize);
            found.warnings.addArray (warnings);
            return found;
        }

        if (chunk.id.is (0, "fmt "))
        {
            if (dataBeforeFormat)
                return fail (header, Header::Verdict::damaged, "its audio data comes before the format chunk");
            if (auto refused = readWavFormat (stream, chunk, header))
                return refused;
            haveFormat = true;
        }

        return std::nullopt;
    });

    if (result)
        return *result;
    return fail (header, Header::Verdict::damaged, haveFormat ? "it holds no audio data chunk" : "it has no format chunk");
}

// Reads an AIFF common chunk into the header; a result when it is refused.
std::optional<Header> readAiffCommon (juce::InputStream& stream, const Chunk& chunk, Header& header, juce::uint64& frames)
{
    Bytes common;
    if (chunk.size < 18 || ! common.read (stream, chunk.body, (int) juce::jmin (chunk.size, (juce::int64) 22)))
        return fail (header, Header::Verdict::damaged, "its common chunk is too short");

    header.numChannels = (int) common.be16 (0);
    frames = common.be32 (2);
    header.bitsPerSample = (int) common.be16 (6);
    header.littleEndian = false;

    // The rate is an 80-bit extended float: sign, 15-bit exponent, and a
    // 64-bit mantissa with its integer bit. WAV stores whole hertz; the
    // framework's reader, too, takes the whole hertz below an AIFF rate.
    const auto exponent = (int) (common.be16 (8) & 0x7fff);
    const auto mantissa = common.be64 (10);
    const auto sign = (common.be16 (8) & 0x8000) != 0 ? -1.0 : 1.0;
    const auto rate = exponent == 0x7fff ? ((mantissa << 1) == 0 ? sign * HUGE_VAL : std::nan (""))
                                         : sign * std::trunc (std::ldexp ((double) mantissa, exponent - 16383 - 63));
    if (auto refused = takeSampleRate (header, rate))
        return refused;

    // A common chunk longer than the plain AIFF one names its compression,
    // whichever form type the file gives.
    if (chunk.size > 18)
    {
        if (chunk.size < 22)
            return fail (header, Header::Verdict::damaged, "its common chunk is cut inside the compression type");

        const bool plain = common.is (18, "NONE") || common.is (18, "twos") || common.is (18, "sowt");
        header.littleEndian = common.is (18, "sowt");
        header.floatingPoint = common.is (18, "fl32") || common.is (18, "FL32");
        if (! plain && ! header.floatingPoint)
            return fail (header, Header::Verdict::unsupported,
                         "its compression \"" + common.id (18) + "\" is not supported; only uncompressed audio is");
    }

    return checkSamples (header, "common");
}

Header readAiff (juce::InputStream& stream, const Bytes& start, juce::int64 fileSize)
{
    Header header;
    header.container = Header::Container::aiff;
    juce::uint64 frames = 0;
    bool haveCommon = false;

    auto result = forEachChunk (stream, 12, start, fileSize, true, "SSND", [&] (const Chunk& chunk) -> std::optional<Header>
    {
        if (chunk.id.is (0, "SSND"))
        {
            Bytes offsets;
            if (! haveCommon)
                return fail (header, Header::Verdict::damaged, "its sound data comes before the common chunk");
            if (! offsets.read (stream, chunk.body, 8))
                return fail (header, Header::Verdict::damaged, "its sound data chunk is too short");

            // A frame count or chunk size of 0 in front of sound data is a
            // header that was never finished: the frames the chunk holds are
            // read instead, or the frames the file holds.
            const auto offset = (juce::int64) offsets.be32 (0);
            const auto frameBytes = (juce::uint64) header.bytesPerFrame();
            const auto bytesInFile = (juce::uint64) juce::jmax ((juce::int64) 0, fileSize - chunk.body - 8 - offset);
            auto bytes = (juce::uint64) juce::jmax ((juce::int64) 0, chunk.size - 8 - offset);
            if (bytes < frameBytes && bytesInFile >= frameBytes && frames > 0)
            {
                header.warnings.add ("gives its sound data chunk a size of " + juce::String (chunk.size) + " bytes while "
                                     + juce::String ((juce::int64) bytesInFile) + " bytes of sound follow: reading them to the end of the file");
                bytes = bytesInFile;
            }
            const auto held = juce::jmin (bytes, bytesInFile) / frameBytes;
            if (frames == 0 && held > 0)
            {
                frames = held;
                header.warnings.add ("gives a frame count of 0 while its sound data chunk holds " + juce::String (frames)
                                     + " frames: reading them");
            }
            return withFrames (header, chunk.body + 8 + offset, bytes, frames, fileSize);
        }

        if (chunk.id.is (0, "COMM"))
        {
            if (auto refused = readAiffCommon (stream, chunk, header, frames))
                return refused;
            haveCommon = true;
        }

        return std::nullopt;
    });

    if (result)
        return *result;
    return fail (header, Header::Verdict::damaged, haveCommon ? "it holds no sound data chunk" : "it has no common chunk");
}
} // namespace

AudioFileHeader readAudioFileHeader (juce::InputStream& stream)
{
    const auto fileSize = stream.getTotalLength();
    Bytes start;
    start.read (stream, 0, 12);

    if ((start.is (0, "RIFF") || start.is (0, "RF64")) && start.is (8, "WAVE"))
        return readWav (stream, start, fileSize);
    if (start.is (0, "FORM") && (start.is (8, "AIFF") || start.is (8, "AIFC")))
        return readAiff (stream, start, fileSize);

    return fail ({}, Header::Verdict::notAudio, "not a WAV or AIFF audio file");
}

bool readAudioFrames (juce::InputStream& stream, const AudioFileHeader& header, juce::AudioBuffer<float>& audio)
{
    // Each sample becomes a 32-bit integer with its bits at the top and then
    // a float, as the framework's readers convert it; floats are copied.
    const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
    const int sampleBytes = header.bitsPerSample / 8, frameBytes = header.bytesPerFrame();
    constexpr float scale = 1.0f / (float) 0x7fffffff;

    auto decode = [&] (const juce::uint8* p) -> float
    {
        juce::uint32 bits = 0;
        for (int b = 0; b < sampleBytes; ++b)
            bits |= (juce::uint32) p[header.littleEndian ? b : sampleBytes - 1 - b] << (8 * (4 - sampleBytes + b));
        if (header.unsignedBytes)
            bits ^= 0x80000000u;
        if (header.floatingPoint)
        {
            float value;
            std::memcpy (&value, &bits, sizeof (value));
            return value;
        }
        return (float) (juce::int32) bits * scale;
    };

    // A step reads whole frames, at least one however wide, and decodes only
    // the channels wanted.
    const int framesPerStep = juce::jmax (1, 65536 / frameBytes);
    juce::HeapBlock<juce::uint8> block ((size_t) framesPerStep * (size_t) frameBytes);

    if (! stream.setPosition (header.dataStart))
        return false;

    for (int done = 0; done < frames;)
    {
        const int count = juce::jmin (framesPerStep, frames - done);
        if (stream.read (block.get(), count * frameBytes) != count * frameBytes)
            return false;
        for (int ch = 0; ch < channels; ++ch)
        {
            auto* out = audio.getWritePointer (ch, done);
            for (int i = 0; i < count; ++i)
                out[i] = decode (block.get() + (size_t) i * (size_t) frameBytes + (size_t) ch * (size_t) sampleBytes);
        }
        done += count;
    }
    return true;
}

} // namespace TolpHosting
