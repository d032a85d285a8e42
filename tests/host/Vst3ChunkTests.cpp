// Damaged project chunks handed straight to the plug-in's VST3 component, as
// a host restoring a project does. A chunk is the plug-in's own state block
// followed by the framework's footer:
//     8 zero bytes | private data | its size (8 bytes) | "JUCEPrivateData".
// Whatever the damage, the host process survives and every parameter ends
// up finite, either restored or as it was.
#include "Vst3TestSupport.h"

#include <cstring>
#include <limits>
#include <map>

using namespace Vst3Test;

namespace
{
constexpr size_t identifierSize = 15; // "JUCEPrivateData"
constexpr size_t sizeFieldSize = 8;

using Values = std::map<juce::String, double>;

// The parameter values held by the plug-in's state block at the start of a
// chunk (empty when there is none).
Values valuesIn (const juce::MemoryBlock& chunk)
{
    Values values;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value", std::nan (""));
    return values;
}

juce::MemoryBlock slice (const juce::MemoryBlock& data, size_t start, size_t end)
{
    return { static_cast<const char*> (data.getData()) + start, end - start };
}

// What a damaged chunk must leave behind.
enum class Outcome
{
    restored,  // the plug-in's own block is whole: its values come back
    unchanged, // no block at all: every parameter keeps its value
    either     // a cut block: a parameter keeps its value or takes the saved one
};

struct DamagedChunk
{
    juce::String name;
    juce::MemoryBlock data;
    Outcome outcome;
};

// Every kind of damage to a valid chunk whose own block is blockSize bytes long.
std::vector<DamagedChunk> damage (const juce::MemoryBlock& chunk, size_t blockSize)
{
    const size_t total = chunk.getSize();
    const size_t sizeField = total - identifierSize - sizeFieldSize;
    std::vector<DamagedChunk> cases;

    // Each bit of the footer flipped in turn: the zero marker, the private
    // data, the size field and the identifier.
    for (size_t bit = blockSize * 8; bit < total * 8; ++bit)
    {
        juce::MemoryBlock data (chunk);
        static_cast<uint8_t*> (data.getData())[bit / 8] ^= (uint8_t) (1u << (bit % 8));
        const auto part = bit / 8 >= total - identifierSize ? "identifier"
                        : bit / 8 >= sizeField ? "size field" : "marker or private data";
        cases.push_back ({ "bit " + juce::String ((int) (bit - blockSize * 8)) + " of the footer (" + part + ")",
                           data, Outcome::restored });
    }

    for (uint64_t size : { (uint64_t) 0, (uint64_t) 1 << 63, std::numeric_limits<uint64_t>::max() })
    {
        juce::MemoryBlock data (chunk);
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (size);
        std::memcpy (static_cast<char*> (data.getData()) + sizeField, &littleEndian, sizeFieldSize);
        cases.push_back ({ "private-data size " + juce::String ((juce::uint64) size), data, Outcome::restored });
    }

    for (size_t length = 0; length < total; ++length)
        cases.push_back ({ "truncated to " + juce::String ((int) length) + " bytes", slice (chunk, 0, length),
                           length >= blockSize ? Outcome::restored : Outcome::either });

    cases.push_back ({ "the footer alone", slice (chunk, blockSize, total), Outcome::unchanged });
    cases.push_back ({ "the plug-in's block alone", slice (chunk, 0, blockSize), Outcome::restored });
    return cases;
}
} // namespace

TEST (Vst3Chunk, DamagedChunksRestoreWithoutCrashing)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto& component = componentOf (*plugin);

    const auto defaults = getChunk (component);
    const auto before = valuesIn (defaults);
    ASSERT_EQ (before.size(), 7u);

    // A project saved with every parameter away from its default.
    setParametersAndApply (*plugin, { { "mode", "Fish" }, { "bake", "70" }, { "modulation", "12.5" }, { "noise", "33" },
                                      { "noiseMode", "After Filter" }, { "lowCut", "120" }, { "highCut", "9000" } });
    const auto saved = getChunk (component);
    const auto restored = valuesIn (saved);
    ASSERT_EQ (restored.size(), 7u);
    for (const auto& [id, value] : restored)
        ASSERT_NE (value, before.at (id)) << id;

    // The chunk is the plug-in's block ("VC2!", its length, the XML text and
    // a zero byte) followed by the footer.
    const auto* bytes = static_cast<const char*> (saved.getData());
    ASSERT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    const size_t blockSize = 9 + juce::ByteOrder::littleEndianInt (bytes + 4);
    const size_t total = saved.getSize();
    ASSERT_EQ (std::memcmp (bytes + total - identifierSize, "JUCEPrivateData", identifierSize), 0);
    const auto privateSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + total - identifierSize - sizeFieldSize);
    ASSERT_EQ (blockSize + 8 + privateSize + sizeFieldSize + identifierSize, total);

    for (const auto& c : damage (saved, blockSize))
    {
        ASSERT_EQ (setChunk (component, defaults), Steinberg::kResultTrue);
        setChunk (component, c.data);

        const auto values = valuesIn (getChunk (component));
        ASSERT_EQ (values.size(), 7u) << c.name;
        for (const auto& [id, value] : values)
        {
            ASSERT_TRUE (std::isfinite (value)) << c.name << ": " << id;
            const bool isRestored = value == restored.at (id), isUnchanged = value == before.at (id);
            EXPECT_TRUE (c.outcome == Outcome::restored ? isRestored
                         : c.outcome == Outcome::unchanged ? isUnchanged
                         : isRestored || isUnchanged)
                << c.name << ": " << id << " = " << value;
        }
    }
}
