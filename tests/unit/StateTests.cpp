/*
 * Tests the plugin state block: a header with a four-byte tag and a little-endian length, the XML
 * text of the seven parameters, and a trailing zero byte. blockFromXml builds such blocks by hand,
 * and restore feeds them to setStateInformation. allValues and setNonDefaults read and set all
 * seven parameters in the order of ids. The tests check the exact layout, a round trip, rejected
 * blocks, partial and foreign-root states, missing, non-finite and out-of-range values, and random
 * damage.
 */
#include "ProcessorTestHelpers.h"

#include <cmath>

using namespace ProcessorTest;

namespace
{
const char* const ids[] = { "mode", "bake", "modulation", "noise", "noiseMode", "lowCut", "highCut" };

// Writes the tag, the UTF-8 byte count, the text and one zero byte, all little-endian. The zero is
// not counted in the length, which matches what BlockFormat expects.
juce::MemoryBlock blockFromXml (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    const auto utf8 = xml.toUTF8();
    // strlen counts bytes of the UTF-8 form, not characters, which is what the length field holds.
    const auto length = (int) std::strlen (utf8);
    out.writeInt (length);
    out.write (utf8, (size_t) length);
    out.writeByte (0);
    out.flush();
    return block;
}

void restore (P& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

std::vector<float> allValues (P& p)
{
    std::vector<float> values;
    for (auto* id : ids)
        values.push_back (rawValue (p, id));
    return values;
}

void setNonDefaults (P& p)
{
    // Sets values away from a fresh instance's, for example highCut at 8000 against the 20000 that
    // BlockFormat sees.
    setParameter (p, "mode", 2.0f);
    setParameter (p, "bake", 12.5f);
    setParameter (p, "modulation", 33.0f);
    setParameter (p, "noise", 71.25f);
    setParameter (p, "noiseMode", 1.0f);
    setParameter (p, "lowCut", 120.0f);
    setParameter (p, "highCut", 8000.0f);
}
} // namespace

TEST (State, BlockFormat)
{
    P p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    // Nine bytes of overhead: 4 for the tag, 4 for the length and 1 trailing zero. The length
    // counts only the text.
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String xml = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) length);
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters>")) << xml;
    EXPECT_TRUE (xml.endsWith ("</Parameters>"));
    EXPECT_FALSE (xml.containsAnyOf ("\r\n\t"));
    // fromTokens splits on '<', so the piece before the first '<' adds one to the count of tags.
    EXPECT_EQ (juce::StringArray::fromTokens (xml, "<", "").size() - 1, 1 + 1 + 7 + 1); // header, root, 7 PARAMs, close
    EXPECT_TRUE (xml.contains ("<PARAM id=\"highCut\" value=\"20000.0\"/>")) << xml;
}

TEST (State, RoundTripBringsBackAllSevenValues)
{
    P source;
    setNonDefaults (source);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    P target;
    restore (target, block);
    EXPECT_EQ (allValues (target), allValues (source));
}

TEST (State, BlocksThatAreNotStateChangeNothing)
{
    P p;
    setNonDefaults (p);
    const auto before = allValues (p);

    juce::MemoryBlock good;
    P defaults;
    defaults.getStateInformation (good);

    // writeString appends the text with its zero terminator, while the length field is whatever is
    // passed. This lets the tag and the length be made wrong independently.
    auto withMagic = [] (uint32_t magic, uint32_t length, const char* text)
    {
        juce::MemoryBlock b;
        juce::MemoryOutputStream out (b, false);
        out.writeInt ((int) magic);
        out.writeInt ((int) length);
        out.writeString (text);
        out.flush();
        return b;
    };

    // Header only, tag only, empty, a tag one off, zero length, a length with the top bit set, and
    // a length over text that is not XML.
    const juce::MemoryBlock cases[] = {
        juce::MemoryBlock (good.getData(), 8),
        juce::MemoryBlock (good.getData(), 4),
        juce::MemoryBlock(),
        withMagic (0x21324357, (uint32_t) good.getSize() - 9, "<Parameters><PARAM id=\"bake\" value=\"1\"/></Parameters>"),
        withMagic (0x21324356, 0, "<Parameters><PARAM id=\"bake\" value=\"1\"/></Parameters>"),
        withMagic (0x21324356, 0x80000000u, "<Parameters><PARAM id=\"bake\" value=\"1\"/></Parameters>"),
        withMagic (0x21324356, 20, "this is not xml at all"),
    };
    for (const auto& block : cases)
    {
        restore (p, block);
        EXPECT_EQ (allValues (p), before) << block.getSize();
    }
    // A null pointer with a non-zero size must also be ignored.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (allValues (p), before);
}

TEST (State, PartialBlockKeepsTheOtherValues)
{
    P p;
    setNonDefaults (p);
    // Only the parameter named in the block changes; the rest keep the values set before.
    restore (p, blockFromXml ("<Parameters><PARAM id=\"bake\" value=\"40.0\"/></Parameters>"));
    EXPECT_EQ (rawValue (p, "bake"), 40.0f);
    EXPECT_EQ (rawValue (p, "modulation"), 33.0f);
    EXPECT_EQ (rawValue (p, "mode"), 2.0f);
    EXPECT_EQ (rawValue (p, "highCut"), 8000.0f);
}

TEST (State, ForeignRootIsAcceptedAndSavedBack)
{
    P p;
    setNonDefaults (p);
    restore (p, blockFromXml ("<OtherRoot><PARAM id=\"noise\" value=\"5\"/></OtherRoot>"));
    EXPECT_EQ (rawValue (p, "noise"), 5.0f);
    EXPECT_EQ (rawValue (p, "lowCut"), 120.0f);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Skips the 8-byte header and drops the trailing zero to get the text.
    const auto xml = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
    EXPECT_TRUE (xml.contains ("<OtherRoot>")) << xml;
}

TEST (State, MissingNanAndInfiniteValues)
{
    // Unparsable text such as "abc" reads as 0, unlike "nan", which keeps the old value. "1e39"
    // exceeds the float range and clamps like "inf".
    struct Case { const char* value; float expectedBake; };
    // Current bake is 12.5 before each restore.
    const Case cases[] = {
        { nullptr, 0.0f },      // a child with no value gives the default
        { "nan", 12.5f },       // not a number: the value stays
        { "-nan", 12.5f },
        { "inf", 100.0f },      // infinite values are clamped to the range
        { "-inf", 0.0f },
        { "1e39", 100.0f },
        { "250", 100.0f },
        { "abc", 0.0f },
    };
    for (const auto& c : cases)
    {
        P p;
        setNonDefaults (p);
        const juce::String child = c.value == nullptr ? "<PARAM id=\"bake\"/>"
                                                      : "<PARAM id=\"bake\" value=\"" + juce::String (c.value) + "\"/>";
        restore (p, blockFromXml ("<Parameters>" + child + "<PARAM id=\"mode\" value=\"nan\"/></Parameters>"));
        EXPECT_EQ (rawValue (p, "bake"), c.expectedBake) << (c.value ? c.value : "(none)");
        EXPECT_EQ (rawValue (p, "mode"), 2.0f);
    }
}

TEST (State, CorruptedBlocksNeverCrashOrLeaveNonFiniteValues)
{
    P source;
    setNonDefaults (source);
    juce::MemoryBlock good;
    source.getStateInformation (good);

    // Fixed seed, so the same 3000 blocks are tried on each run.
    juce::Random random (20261214);
    const char* values[] = { "nan", "inf", "-inf", "1e39", "-1e39", "7", "", "0x10", "50.5", "-3", "1e-45", "NaN" };
    const char* tags[] = { "Parameters", "PARAM", "X", "p" };

    P p;
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block;
        switch (round % 3)
        {
            case 0: // truncated
                // nextInt (size + 1) allows every cut length from 0 to the full block.
                block = juce::MemoryBlock (good.getData(), (size_t) random.nextInt ((int) good.getSize() + 1));
                break;
            case 1: // bits flipped
            {
                block = good;
                auto* bytes = static_cast<uint8_t*> (block.getData());
                // One to eight single-bit flips at random positions, which may land in the header,
                // the text or the trailing zero.
                for (int flips = 1 + random.nextInt (8); --flips >= 0;)
                    bytes[random.nextInt ((int) block.getSize())] ^= (uint8_t) (1 << random.nextInt (8));
                break;
            }
            default: // random XML
            {
                // Random roots and children from small pools. About a quarter of children lack a
                // value, and a closing tag, which may not match, is added half the time.
                juce::String xml = "<" + juce::String (tags[random.nextInt (4)]) + ">";
                for (int children = random.nextInt (10); --children >= 0;)
                {
                    xml << "<" << tags[random.nextInt (4)] << " id=\"" << ids[random.nextInt (7)] << "\"";
                    if (random.nextInt (4) != 0)
                        xml << " value=\"" << values[random.nextInt (12)] << "\"";
                    xml << "/>";
                }
                if (random.nextBool())
                    xml << "</" << tags[random.nextInt (4)] << ">";
                block = blockFromXml (xml);
                break;
            }
        }

        restore (p, block);

        for (auto* id : ids)
        {
            auto* parameter = p.getValueTreeState().getParameter (id);
            const auto value = rawValue (p, id);
            ASSERT_TRUE (std::isfinite (value)) << id << " round " << round;
            ASSERT_GE (value, parameter->getNormalisableRange().start) << id;
            ASSERT_LE (value, parameter->getNormalisableRange().end) << id;
        }
    }

    juce::MemoryBlock after;
    p.getStateInformation (after);
    // After all rounds the instance must still save a block longer than the 9-byte overhead.
    EXPECT_GT (after.getSize(), 9u);
}
