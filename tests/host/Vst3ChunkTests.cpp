// Damaged project chunks handed straight to the plug-in's VST3 component, as
// a host restoring a project does. A chunk is the plug-in's own state block
// followed by the framework's footer:
//     8 zero bytes | private data | its size (8 bytes) | "JUCEPrivateData".
// Whatever the damage, the host process survives and every parameter ends
// up finite, either restored or as it was.
#include "Vst3TestSupport.h"
#include "support/StateMutations.h"
#include "support/TwoBlocksAfterLoad.h"

#include <algorithm>
#include <chrono>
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

namespace
{
using StateMutations::Bytes;

const std::map<juce::String, juce::Range<double>> ranges {
    { "mode", { 0.0, 4.0 } }, { "bake", { 0.0, 100.0 } }, { "modulation", { 0.0, 100.0 } }, { "noise", { 0.0, 100.0 } },
    { "noiseMode", { 0.0, 1.0 } }, { "lowCut", { 30.0, 2500.0 } }, { "highCut", { 300.0, 20000.0 } }
};

// Bytes from a literal that holds zero bytes.
template <size_t size>
Bytes raw (const char (&text)[size]) { return { text, size - 1 }; }

Bytes bytesOf (const juce::MemoryBlock& block) { return { static_cast<const char*> (block.getData()), block.getSize() }; }

// The "Bypass" property of the private data at the end of a chunk.
bool bypassIn (const juce::MemoryBlock& chunk)
{
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto sizeField = chunk.getSize() - identifierSize - sizeFieldSize;
    const auto size = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + sizeField);
    return (bool) juce::ValueTree::readFromData (bytes + sizeField - size, size).getProperty ("Bypass");
}

// Hands a chunk to the component and returns how long it took, in seconds.
double timedSetChunk (Steinberg::Vst::IComponent& component, const juce::MemoryBlock& chunk)
{
    const auto start = std::chrono::steady_clock::now();
    setChunk (component, chunk);
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// A chunk as a host's stream serves it: `head`, `padding` zero bytes, then
// `tail`, made up as they are read, so a chunk of hundreds of megabytes costs
// no memory. A stream of known length seeks to its end and tells its size, as
// memory and file streams do; one of unknown length does neither. It counts
// the bytes it hands out.
class ChunkStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    ChunkStream (Bytes headIn, uint64_t paddingIn, Bytes tailIn, bool lengthKnownIn)
        : head (std::move (headIn)), tail (std::move (tailIn)),
          size (head.size() + paddingIn + tail.size()), lengthKnown (lengthKnownIn)
    {
    }

    uint64_t bytesRead = 0;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        *object = iidEqual (iid, Steinberg::FUnknown::iid) || iidEqual (iid, Steinberg::IBStream::iid)
                      ? static_cast<void*> (static_cast<Steinberg::IBStream*> (this))
                  : lengthKnown && iidEqual (iid, Steinberg::ISizeableStream::iid)
                      ? static_cast<void*> (static_cast<Steinberg::ISizeableStream*> (this))
                      : nullptr;
        return *object != nullptr ? Steinberg::kResultOk : Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // lives on the test's stack
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto count = std::min<uint64_t> ((uint64_t) std::max<Steinberg::int32> (numBytes, 0), size - position);
        auto* out = static_cast<char*> (buffer);
        std::memset (out, 0, (size_t) count);
        const auto copyPart = [&] (const Bytes& bytes, uint64_t start)
        {
            const auto from = std::max (start, position), to = std::min (start + bytes.size(), position + count);
            if (from < to)
                std::memcpy (out + (from - position), bytes.data() + (from - start), (size_t) (to - from));
        };
        copyPart (head, 0);
        copyPart (tail, size - tail.size());
        position += count;
        bytesRead += count;
        if (numBytesRead != nullptr)
            *numBytesRead = (Steinberg::int32) count;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kNotImplemented; }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 offset, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        if (mode == kIBSeekEnd && ! lengthKnown)
            return Steinberg::kNotImplemented;
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Steinberg::int64) position : (Steinberg::int64) size;
        position = (uint64_t) std::clamp<Steinberg::int64> (base + offset, 0, (Steinberg::int64) size);
        if (result != nullptr)
            *result = (Steinberg::int64) position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* result) override
    {
        *result = (Steinberg::int64) position;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& result) override
    {
        result = (Steinberg::int64) size;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

private:
    const Bytes head, tail;
    const uint64_t size;
    const bool lengthKnown;
    uint64_t position = 0;
};

// The first parameter value in a chunk that is missing, not finite or out of
// range, or empty. Every child that carries a parameter's "id" is read when
// the chunk is restored, whatever its tag, so every one is checked.
juce::String valueFault (const juce::MemoryBlock& chunk)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    if (xml == nullptr)
        return "no state";

    std::map<juce::String, int> found;
    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");
        const auto range = ranges.find (id);
        if (range == ranges.end())
            continue;
        const auto value = child->getDoubleAttribute ("value", std::nan (""));
        if (! (value >= range->second.getStart() && value <= range->second.getEnd()))
            return id + " = " + child->getStringAttribute ("value");
        ++found[id];
    }
    return found.size() == ranges.size() ? juce::String() : "a parameter is missing";
}
} // namespace

// The private data after the plug-in's block, and the block's XML text, each
// damaged in a way that crashed, hung or overran a buffer in the framework's
// readers, and chunks of every length up to hundreds of megabytes (a valid
// chunk with zeros between the plug-in's block and the footer). A damaged
// private-data tree is ignored (the plug-in's block still loads); a damaged
// text loads as nothing; a chunk longer than the wrapper takes is refused
// whole, unread when its stream tells its length, else read no further than
// about that length (reading one to its end took seconds). Each chunk comes
// through a stream that tells its length and through one that does not.
TEST (Vst3Chunk, CraftedDamageLoadsInBoundedTime)
{
    using namespace StateMutations;
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto& component = componentOf (*plugin);
    plugin->prepareToPlay (44100.0, 64);
    int64_t position = 0;

    const auto defaults = getChunk (component);
    setParametersAndApply (*plugin, { { "mode", "Fish" }, { "bake", "70" }, { "lowCut", "120" } });
    plugin->prepareToPlay (44100.0, 64);
    const auto saved = getChunk (component);
    const auto restored = valuesIn (saved), before = valuesIn (defaults);
    ASSERT_FALSE (bypassIn (saved));
    const Bytes block = bytesOf (saved).substr (0, 9 + juce::ByteOrder::littleEndianInt (static_cast<const char*> (saved.getData()) + 4));
    const auto valid = writeTree (bypassTree (true));

    auto withCount = [] (int pieceIndex, int64_t count)
    {
        auto pieces = bypassTree (true);
        pieces[(size_t) pieceIndex].count = count;
        return writeTree (pieces);
    };

    // The longest chunk the wrapper reads (the plug-in's own chunks are a few
    // hundred bytes).
    constexpr uint64_t longest = 4 << 20, MiB = 1 << 20;

    // length: when longer than the chunk, zeros after the plug-in's block
    // make it up.
    struct Case { const char* name; Bytes chunk; bool blockLoads; bool bypassed; uint64_t length = 0; };
    const auto padded = chunkFrom (block, valid);
    const Case cases[] = {
        { "valid private data", chunkFrom (block, valid), true, true },
        { "padded to the longest chunk taken - 1", padded, true, true, longest - 1 },
        { "padded to the longest chunk taken", padded, true, true, longest },
        { "padded to the longest chunk taken + 1", padded, false, false, longest + 1 },
        { "padded to 99 MiB", padded, false, false, 99 * MiB },
        { "padded to 100 MiB", padded, false, false, 100 * MiB },
        { "padded to 101 MiB", padded, false, false, 101 * MiB },
        { "padded to 298 MB", padded, false, false, 298000000 },
        { "property count 2^31 - 1", chunkFrom (block, withCount (1, 0x7fffffff)), true, false },
        { "property count 65536", chunkFrom (block, withCount (1, 65536)), true, false },
        { "value size 2^31 - 1", chunkFrom (block, withCount (3, 0x7fffffff)), true, false },
        { "child count 2^31 - 1", chunkFrom (block, withCount (5, 0x7fffffff)), true, false },
        { "child count 2^30", chunkFrom (block, withCount (5, 0x40000000)), true, false },
        { "child count -2^31 + 1", chunkFrom (block, withCount (5, -0x7fffffff)), true, false },
        { "binary value of 2^31 - 2 bytes",
          chunkFrom (block, writeTree ({ { false, 0, raw ("t\0") }, { true, 1, {} }, { false, 0, raw ("Bypass\0") },
                                         { true, 0x7fffffff, {} }, { false, 0, "\x08" }, { true, 0, {} } })), true, false },
        { "array of 2^31 - 1 elements",
          chunkFrom (block, writeTree ({ { false, 0, raw ("t\0") }, { true, 1, {} }, { false, 0, raw ("Bypass\0") },
                                         { true, 2, {} }, { false, 0, "\x07" }, { true, 0x7fffffff, {} }, { true, 0, {} } })), true, false },
        { "name without its zero byte", chunkFrom (block, raw ("JUCEPrivateData\0\1\1Bypass")), true, false },
        { "name ending in a lead byte", chunkFrom (block, raw ("JUCEPrivateData\0\1\1Bypass\xc3\0\1\1\2\0")), true, false },
        { "trees nested 100 000 deep", chunkFrom (block, deeplyNestedTree (100000)), true, false },
        { "arrays nested 100 000 deep", chunkFrom (block, deeplyNestedArray (100000)), true, false },
        { "XML text that loops XmlDocument", chunkFrom (blockFromText ("<P><a/<?x?>></P>"), valid), false, true },
        { "XML text ending in a lead byte", chunkFrom (blockFromText ("<Parameters>\xe2"), valid), false, true },
        { "XML text nested 30 000 deep", chunkFrom (blockFromText (deeplyNestedText (30000)), valid), false, true },
    };

    for (const auto& c : cases)
    {
        const auto padding = std::max (c.length, (uint64_t) c.chunk.size()) - c.chunk.size();
        const auto length = c.chunk.size() + padding;
        const auto split = padding > 0 ? block.size() : c.chunk.size();

        for (const bool lengthKnown : { true, false })
        {
            const auto name = juce::String (c.name) + (lengthKnown ? " (length known)" : " (length unknown)");
            ASSERT_EQ (setChunk (component, defaults), Steinberg::kResultTrue);

            ChunkStream stream (c.chunk.substr (0, split), padding, c.chunk.substr (split), lengthKnown);
            const auto start = std::chrono::steady_clock::now();
            const auto result = component.setState (&stream);
            EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 1.0) << name;

            // The bytes read, not the clock, show a long chunk read whole: a
            // release build reads 298 MB in well under a second.
            EXPECT_EQ (result, length > longest ? Steinberg::kResultFalse : Steinberg::kResultTrue) << name;
            EXPECT_LE (stream.bytesRead, length > longest ? (lengthKnown ? 0 : longest + 64 * 1024) : length) << name;
            EXPECT_TRUE (StateLoadTest::processTwoBlocks (*plugin, position)) << name;

            const auto after = getChunk (component);
            EXPECT_EQ (valuesIn (after), c.blockLoads ? restored : before) << name;
            EXPECT_EQ (bypassIn (after), c.bypassed) << name;
        }
    }
}

// Fifty thousand damaged chunks through the component: damaged blocks with
// valid private data, valid blocks with damaged private data, and both.
TEST (Vst3Chunk, MutatedChunksLoadInBoundedTime)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto& component = componentOf (*plugin);

    std::vector<Bytes> blocks;
    for (const auto& values : std::vector<std::vector<std::pair<const char*, const char*>>> {
             {},
             { { "mode", "Egg" }, { "bake", "100" }, { "modulation", "100" }, { "noise", "100" }, { "lowCut", "2500" }, { "highCut", "300" } },
             { { "mode", "Mushroom" }, { "bake", "0.01" }, { "noiseMode", "After Filter" }, { "lowCut", "30.01" } },
             { { "mode", "Chicken" }, { "modulation", "64.5" }, { "noise", "12.25" }, { "highCut", "813" } } })
    {
        for (const auto& [id, text] : values)
            setParameter (*plugin, id, text);
        setParametersAndApply (*plugin, {});
        const auto chunk = bytesOf (getChunk (component));
        blocks.push_back (chunk.substr (0, 9 + juce::ByteOrder::littleEndianInt (chunk.data() + 4)));
    }

    StateMutations::Mutator mutator (blocks, 20261216);
    plugin->prepareToPlay (44100.0, 64);
    int64_t position = 0;

    constexpr int numChunks = 50000;
    for (int n = 0; n < numChunks; ++n)
    {
        const auto kind = mutator.below (3);
        const auto block = kind == 1 ? mutator.pick (blocks) : mutator.nextBlock();
        const auto privateData = kind == 0 ? StateMutations::writeTree (StateMutations::bypassTree (mutator.below (2) == 0))
                                           : mutator.nextPrivateData();
        const auto sizeField = mutator.below (10) == 0 ? (int64_t) mutator.below (1 << 20) : -1;
        const auto chunk = StateMutations::toMemoryBlock (StateMutations::chunkFrom (block, privateData, sizeField));

        const auto seconds = timedSetChunk (component, chunk);
        ASSERT_LT (seconds, 1.0) << "chunk " << n << " took " << seconds << " s";
        ASSERT_TRUE (StateLoadTest::processTwoBlocks (*plugin, position)) << "chunk " << n;
        ASSERT_EQ (valueFault (getChunk (component)), "") << "chunk " << n;
    }
}
