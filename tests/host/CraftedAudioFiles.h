#pragma once

// WAV and AIFF files crafted byte by byte for the renderer's tests.
#include <juce_core/juce_core.h>

#include <cstring>

// Small WAV and AIFF files made byte by byte, with headers that may promise
// more than the file holds. The samples follow a pattern the tests can
// predict: frame i of channel ch holds the 16-bit value sampleValue (ch, i)
// (scaled up for 24 and 32-bit files, divided by 32768 in floating-point
// files).
inline int sampleValue (int ch, int i) { return (i * 97 + ch * 31) % 2001 - 1000; }
inline float expectedSample (int ch, int i) { return (float) sampleValue (ch, i) / 32768.0f; }

struct CraftedWav
{
    int tag = 1;                      // WAV format tag (1 PCM, 3 floating point, 0xfffe extensible)
    int channels = 2, bits = 16;
    int sampleRate = 44100;
    int blockAlign = -1;              // -1: what the channels and bits need
    int heldFrames = 300;             // frames of audio written
    int extraBytes = 0;               // bytes of a frame cut short at the end
    juce::int64 declaredBytes = -1;   // the data size the header gives; -1: the bytes written
    bool rf64 = false;                // RF64 form: the data size in a "ds64" chunk
    int formatChunkSize = -1;         // -1: its true size
    bool formatChunk = true;          // false: the file has none
    juce::int64 riffSize = -1;        // the RIFF size field; -1: the form's true size
    juce::int64 ds64Bytes = -1;       // RF64's data size; -1: declaredBytes
    juce::int64 dataChunkSize = -1;   // the data chunk's own size field; -1: the data size (0xFFFFFFFF in RF64)

    juce::MemoryBlock bytes() const
    {
        const int bytesPerSample = bits / 8, frameBytes = channels * bits / 8;
        juce::MemoryOutputStream fmt;
        fmt.writeShort ((short) tag);
        fmt.writeShort ((short) channels);
        fmt.writeInt (sampleRate);
        fmt.writeInt (sampleRate * frameBytes);
        fmt.writeShort ((short) (blockAlign >= 0 ? blockAlign : frameBytes));
        fmt.writeShort ((short) bits);

        juce::MemoryOutputStream data;
        for (int i = 0; i < heldFrames; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                auto value = sampleValue (ch, i) * (1 << (bits > 16 ? bits - 16 : 0));
                if (tag == 3 && bits == 32)
                {
                    const auto sample = expectedSample (ch, i);
                    std::memcpy (&value, &sample, sizeof (value));
                }
                for (int b = 0; b < bytesPerSample; ++b)
                    data.writeByte ((char) (value >> (8 * b)));
            }
        data.writeRepeatedByte (0x55, (size_t) extraBytes);

        const auto dataSize = declaredBytes >= 0 ? declaredBytes : (juce::int64) data.getDataSize();
        juce::MemoryOutputStream file;
        file.write (rf64 ? "RF64" : "RIFF", 4);
        file.writeInt (rf64 ? -1 : riffSize >= 0 ? (int) (juce::uint32) riffSize
                                  : (int) juce::jmin ((juce::int64) 0xffffffff, 4 + 8 + (juce::int64) fmt.getDataSize() + 8 + dataSize));
        file.write ("WAVE", 4);
        if (rf64)
        {
            file.write ("ds64", 4);
            file.writeInt (28);
            file.writeInt64 (4 + 8 + 28 + 8 + (juce::int64) fmt.getDataSize() + 8 + dataSize);
            file.writeInt64 (ds64Bytes >= 0 ? ds64Bytes : dataSize);
            file.writeInt64 ((ds64Bytes >= 0 ? ds64Bytes : dataSize) / frameBytes);
            file.writeInt (0);
        }
        if (formatChunk)
        {
            file.write ("fmt ", 4);
            file.writeInt (formatChunkSize >= 0 ? formatChunkSize : (int) fmt.getDataSize());
            file << fmt;
        }
        file.write ("data", 4);
        file.writeInt (dataChunkSize >= 0 ? (int) (juce::uint32) dataChunkSize : rf64 ? -1 : (int) (juce::uint32) dataSize);
        file << data;
        return file.getMemoryBlock();
    }
};

template <typename Change>
inline juce::MemoryBlock craftWav (Change change)
{
    CraftedWav wav;
    change (wav);
    return wav.bytes();
}

// An AIFF (or AIFC, given a compression type) file of 16-bit samples, big-
// endian but for "sowt" (little-endian) and "fl32" (32-bit floating point),
// whose common chunk announces declaredFrames.
struct CraftedAiff
{
    int channels = 2;
    int heldFrames = 300;
    juce::uint32 declaredFrames = 300;
    const char* compression = nullptr;
    juce::int64 formSize = -1;        // the FORM size field; -1: what the declared frames need (at most 0xFFFFFFFF)
    juce::int64 soundSize = -1;       // the sound data chunk's size field; -1: likewise
    juce::uint8 rate[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 }; // 44100 as an 80-bit float

    juce::MemoryBlock bytes() const
    {
        const bool floating = compression != nullptr && std::strcmp (compression, "fl32") == 0;
        const bool littleEndian = compression != nullptr && std::strcmp (compression, "sowt") == 0;
        const int frameBytes = channels * (floating ? 4 : 2);

        juce::MemoryOutputStream common;
        common.writeShortBigEndian ((short) channels);
        common.writeIntBigEndian ((int) declaredFrames);
        common.writeShortBigEndian (floating ? 32 : 16);
        common.write (rate, 10);
        if (compression != nullptr)
        {
            common.write (compression, 4);
            common.writeShort (0); // an empty name, padded
        }

        juce::MemoryOutputStream sound;
        sound.writeIntBigEndian (0); // offset
        sound.writeIntBigEndian (0); // block size
        for (int i = 0; i < heldFrames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                if (floating)
                    sound.writeFloatBigEndian (expectedSample (ch, i));
                else if (littleEndian)
                    sound.writeShort ((short) sampleValue (ch, i));
                else
                    sound.writeShortBigEndian ((short) sampleValue (ch, i));

        const auto soundBytes = soundSize >= 0 ? soundSize : juce::jmin ((juce::int64) 0xffffffff, 8 + (juce::int64) declaredFrames * frameBytes);
        juce::MemoryOutputStream file;
        file.write ("FORM", 4);
        file.writeIntBigEndian ((int) (juce::uint32) (formSize >= 0 ? formSize : juce::jmin ((juce::int64) 0xffffffff, 4 + 8 + (juce::int64) common.getDataSize() + 8 + soundBytes)));
        file.write (compression != nullptr ? "AIFC" : "AIFF", 4);
        file.write ("COMM", 4);
        file.writeIntBigEndian ((int) common.getDataSize());
        file << common;
        file.write ("SSND", 4);
        file.writeIntBigEndian ((int) (juce::uint32) soundBytes);
        file << sound;
        return file.getMemoryBlock();
    }
};

inline juce::MemoryBlock craftAiff (int heldFrames, int declaredFrames, const char* compression = nullptr)
{
    CraftedAiff aiff;
    aiff.heldFrames = heldFrames;
    aiff.declaredFrames = (juce::uint32) declaredFrames;
    aiff.compression = compression;
    return aiff.bytes();
}
