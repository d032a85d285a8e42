#pragma once

// Seeded, deterministic damage to saved states, for the tests that load
// thousands of them. The damage knows the formats:
// - the plug-in's block: "VC2!", a 32-bit little-endian text length, the XML
//   text, a zero byte. Damage hits the header, the length, the text (bits,
//   bytes, ranges, splices from other states, truncation, XML fragments,
//   attribute values, deep nesting) or the whole block;
// - the framework's private-data value tree that a VST3 chunk carries after
//   the block (ValueTree::writeToStream's form): a type string, a property
//   count, name and value per property (a size, a marker, the payload), a
//   child count and the children. Damage sets counts and sizes to values the
//   bytes cannot hold, nests trees or arrays deeply, flips bits or truncates.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace StateMutations
{
using Bytes = std::string;

// The plug-in's state block around an XML text, with the length field given
// or (by default) the text's own.
inline Bytes blockFromText (const Bytes& text, int64_t lengthField = -1)
{
    const auto length = (uint32_t) (lengthField < 0 ? (int64_t) text.size() : lengthField);
    Bytes block = "VC2!";
    for (int i = 0; i < 4; ++i)
        block += (char) ((length >> (8 * i)) & 0xff);
    return block + text + '\0';
}

// The XML text of a block (the bytes its length field covers, within the block).
inline Bytes textOf (const Bytes& block)
{
    if (block.size() < 8)
        return {};
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length |= (uint32_t) (uint8_t) block[(size_t) (4 + i)] << (8 * i);
    return block.substr (8, std::min<size_t> (length, block.size() - 8));
}

// A text nested `levels` deep: the root holds a PARAM that holds the rest.
inline Bytes deeplyNestedText (int levels)
{
    Bytes text = "<Parameters><PARAM id=\"bake\" value=\"5\">";
    for (int i = 2; i < levels; ++i)
        text += "<a>";
    for (int i = 2; i < levels; ++i)
        text += "</a>";
    return text + "</PARAM></Parameters>";
}

inline juce::MemoryBlock toMemoryBlock (const Bytes& bytes) { return { bytes.data(), bytes.size() }; }

// Values that a parameter cannot take as they are written.
inline const std::vector<const char*>& garbageValues()
{
    static const std::vector<const char*> values {
        "99999999999999999999999999", "2500.0001", "-1e309", "30.0", "25}(5`00.0", "nan", "-nan", "inf", "-inf",
        "1e39", "-3", "", " ", "abc", "0x10", "1e-45", "-0", "4.5", "12,5", "\xc3", "&#x41;", "&amp;", "1e308"
    };
    return values;
}

// The private-data value tree of a VST3 chunk as a list of pieces, so that
// its counts and sizes can be damaged and the bytes written again.
struct TreePiece
{
    bool isCount = false;
    int64_t count = 0; // a compressed int: a size byte (top bit: negative) and up to 4 bytes
    Bytes bytes;
};

inline Bytes writeTree (const std::vector<TreePiece>& pieces)
{
    Bytes out;
    for (const auto& piece : pieces)
    {
        if (! piece.isCount)
        {
            out += piece.bytes;
            continue;
        }
        const auto magnitude = (uint64_t) (piece.count < 0 ? -piece.count : piece.count) & 0xffffffffu;
        int numBytes = 0;
        while (numBytes < 4 && (magnitude >> (8 * numBytes)) != 0)
            ++numBytes;
        out += (char) (numBytes | (piece.count < 0 ? 0x80 : 0));
        for (int i = 0; i < numBytes; ++i)
            out += (char) ((magnitude >> (8 * i)) & 0xff);
    }
    return out;
}

// The private data the VST3 wrapper writes: a "JUCEPrivateData" tree with a
// boolean "Bypass" property.
inline std::vector<TreePiece> bypassTree (bool bypassed)
{
    return { { false, 0, Bytes ("JUCEPrivateData") + '\0' }, { true, 1, {} },
             { false, 0, Bytes ("Bypass") + '\0' }, { true, 1, {} }, { false, 0, Bytes (1, (char) (bypassed ? 2 : 3)) },
             { true, 0, {} } };
}

// Private-data trees nested `levels` deep, one child each.
inline Bytes deeplyNestedTree (int levels)
{
    Bytes bytes;
    for (int i = 0; i < levels; ++i)
        bytes += Bytes ("t\0\0\1\1", 5); // type "t", no properties, one child
    return bytes + Bytes ("t\0\0\0", 4);
}

// A private-data tree whose one property is an array nested `levels` deep.
inline Bytes deeplyNestedArray (int levels)
{
    Bytes bytes = Bytes ("t\0\1\1p\0", 6);
    for (int i = 0; i < levels; ++i)
        bytes += Bytes ("\1\3\7\1\1", 5); // size 3, array marker, one element
    return bytes + Bytes ("\0\0", 2);     // a void innermost element; no children
}

// A chunk as IComponent::getState writes it: the plug-in's block, eight zero
// bytes, the private data, its size (64-bit little-endian) and the identifier.
inline Bytes chunkFrom (const Bytes& block, const Bytes& privateData, int64_t sizeField = -1)
{
    const auto size = (uint64_t) (sizeField < 0 ? (int64_t) privateData.size() : sizeField);
    Bytes chunk = block + Bytes (8, '\0') + privateData;
    for (int i = 0; i < 8; ++i)
        chunk += (char) ((size >> (8 * i)) & 0xff);
    return chunk + "JUCEPrivateData";
}

class Mutator
{
public:
    Mutator (std::vector<Bytes> validBlocks, uint64_t seed) : blocks (std::move (validBlocks)), random (seed) {}

    // One of the valid blocks with one kind of damage, or (one in three) two
    // or three.
    Bytes nextBlock()
    {
        auto block = pick (blocks);
        for (int n = below (3) == 0 ? 2 + below (2) : 1; --n >= 0;)
            block = damageBlock (block);
        return block;
    }

    // A private-data tree, valid or damaged, as bytes.
    Bytes nextPrivateData()
    {
        switch (below (8))
        {
            case 0:  return writeTree (bypassTree (below (2) == 0));
            case 1:  return deeplyNestedTree (pick (std::vector<int> { 8, 9, 100, 100000 }));
            case 2:  return deeplyNestedArray (pick (std::vector<int> { 7, 8, 100, 100000 }));
            case 3:  return flipBits (writeTree (randomTree()), 1 + below (4));
            case 4:  { auto bytes = writeTree (randomTree()); return bytes.substr (0, (size_t) below ((int) bytes.size() + 1)); }
            default:
            {
                auto pieces = below (3) == 0 ? bypassTree (true) : randomTree();
                std::vector<size_t> counts;
                for (size_t i = 0; i < pieces.size(); ++i)
                    if (pieces[i].isCount)
                        counts.push_back (i);
                pieces[pick (counts)].count = pick (std::vector<int64_t> {
                    0x7fffffff, 0x40000000, 0x10000000, 1 << 20, 65536, 1000, 100, 2, -1, -0x7fffffff, 0xffffffff,
                    (int64_t) below (300) });
                return writeTree (pieces);
            }
        }
    }

    int below (int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int> (0, n - 1) (random); }

    template <typename T>
    T pick (const std::vector<T>& items) { return items[(size_t) below ((int) items.size())]; }

private:
    std::vector<Bytes> blocks;
    std::mt19937_64 random;

    Bytes flipBits (Bytes bytes, int flips)
    {
        if (! bytes.empty())
            while (--flips >= 0)
                bytes[(size_t) below ((int) bytes.size())] ^= (char) (1 << below (8));
        return bytes;
    }

    Bytes randomBytes (int maximumLength)
    {
        Bytes bytes;
        for (int n = 1 + below (maximumLength); --n >= 0;)
            bytes += (char) below (256);
        return bytes;
    }

    Bytes damageText (Bytes text)
    {
        static const std::vector<Bytes> fragments {
            "<?x?>", "<?xml?>", "<?xml version=\"1.0\"?>", "<!--", "-->", "<!-- c -->", "<![CDATA[x]]>", "<![CDATA[", "]]>",
            "</", "/>", "<", ">", "<a>", "</a>", "<a/>", "<a/", "<P><a/<?x?>></P>", "&", "&#x", "&#x41;", "&#x110000;",
            "&#0;", "&#65;", "&#", "&amp;", "&lt;", "&e;", "&#99999999999999;", "<!DOCTYPE P [<!ENTITY e \"<b/>\">]>",
            "\"", "'", "=", " x=\"1\"", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xf4\x90\x80\x80", "\xc0\xaf", "\xed\xa0\x80",
            "\xef\xbf\xbf", Bytes (1, '\0'), "\x01", "\x7f", "\t", "\r\n", "<PARAM id=\"mode\" value=\"3\"/>",
            "<PARAM id=\"lowCut\"/>", "<PARAM id=\"noise\" value=\"nan\"/>"
        };

        const auto at = [&] { return (size_t) below ((int) text.size() + 1); };

        switch (below (12))
        {
            case 0:  return flipBits (text, 1 + below (8));
            case 1:  { auto bytes = randomBytes (4); text.insert (at(), bytes); return text; }
            case 2:  { const auto start = at(); text.erase (start, (size_t) (1 + below (16))); return text; }
            case 3:  // a range of another state spliced in, replacing a range
            {
                const auto other = textOf (pick (blocks));
                const auto from = (size_t) below ((int) other.size()), length = (size_t) below (60);
                const auto start = at();
                text.replace (start, (size_t) below (40), other.substr (from, length));
                return text;
            }
            case 4:  return text.substr (0, at());
            case 5:  // cut, ending in the first byte of a multi-byte sequence
                return text.substr (0, at()) + pick (std::vector<Bytes> { "\xc3", "\xe2", "\xe2\x82", "\xf0", "\xf0\x9f\x98" });
            case 6:
            case 7:  { text.insert (at(), pick (fragments)); return text; }
            case 8:
            case 9:
            case 10: // an attribute value replaced
            {
                std::vector<size_t> values;
                for (auto pos = text.find ("value=\""); pos != Bytes::npos; pos = text.find ("value=\"", pos + 1))
                    values.push_back (pos + 7);
                if (values.empty())
                    return text;
                const auto start = pick (values);
                const auto close = text.find ('"', start);
                text.replace (start, close == Bytes::npos ? 0 : close - start, pick (garbageValues()));
                return text;
            }
            default: // nesting near the limit, rarely far beyond it
            {
                const auto levels = below (50) == 0 ? pick (std::vector<int> { 1000, 10000, 30000 }) : 1 + below (12);
                const auto pos = text.find ("/>");
                if (pos == Bytes::npos)
                    return text;
                Bytes inner = ">";
                for (int i = 0; i < levels; ++i)
                    inner += "<a>";
                for (int i = 0; i < levels; ++i)
                    inner += "</a>";
                const auto open = text.rfind ('<', pos);
                const auto nameEnd = text.find_first_of (" /", open);
                text.replace (pos, 2, inner + "</" + text.substr (open + 1, nameEnd - open - 1) + ">");
                return text;
            }
        }
    }

    Bytes damageBlock (const Bytes& block)
    {
        const auto text = textOf (block);

        switch (below (8))
        {
            case 0: // the header: the magic or the length field
            {
                if (block.size() < 8 || below (2) == 0)
                    return flipBits (block.substr (0, 4), 1) + block.substr (std::min<size_t> (4, block.size()));
                const auto length = pick (std::vector<int64_t> { 0, 1, 0xffffffff, 0x7fffffff, 0x80000000,
                                                                 (int64_t) text.size() + 1, (int64_t) text.size() - 1,
                                                                 (int64_t) text.size() + 9, (int64_t) below (1000) });
                return blockFromText (text, length);
            }
            case 1:  return flipBits (block, 1 + below (8));
            case 2:  return block.substr (0, (size_t) below ((int) block.size() + 1));
            case 3:  return blockFromText (damageText (text), (int64_t) text.size()); // the old length kept
            default: return blockFromText (damageText (text));
        }
    }

    // A random valid tree of a few levels with properties of every kind.
    std::vector<TreePiece> randomTree (int depth = 0)
    {
        std::vector<TreePiece> pieces { { false, 0, Bytes (1, (char) ('A' + below (26))) + "tree" + '\0' } };
        const int numProperties = below (4);
        pieces.push_back ({ true, numProperties, {} });
        for (int i = 0; i < numProperties; ++i)
        {
            pieces.push_back ({ false, 0, "p" + std::to_string (i) + '\0' });
            appendValue (pieces, depth);
        }
        const int numChildren = depth < 2 ? below (3) : 0;
        pieces.push_back ({ true, numChildren, {} });
        for (int i = 0; i < numChildren; ++i)
        {
            auto child = randomTree (depth + 1);
            pieces.insert (pieces.end(), child.begin(), child.end());
        }
        return pieces;
    }

    void appendValue (std::vector<TreePiece>& pieces, int depth)
    {
        switch (below (depth < 2 ? 7 : 6))
        {
            case 0: pieces.push_back ({ true, 0, {} }); break;                                       // void
            case 1: pieces.push_back ({ true, 5, {} }); pieces.push_back ({ false, 0, Bytes ("\x01", 1) + randomBytes (1).substr (0, 1) + Bytes (3, '\0') }); break;
            case 2: pieces.push_back ({ true, 1, {} }); pieces.push_back ({ false, 0, Bytes (1, (char) (2 + below (2))) }); break;
            case 3: pieces.push_back ({ true, 9, {} }); pieces.push_back ({ false, 0, Bytes ("\x04", 1) + Bytes (8, '\x11') }); break;
            case 4: { const Bytes s = "text" + std::to_string (below (100)); pieces.push_back ({ true, (int64_t) s.size() + 2, {} });
                      pieces.push_back ({ false, 0, "\x05" + s + '\0' }); break; }
            case 5: { const auto b = randomBytes (8); pieces.push_back ({ true, (int64_t) b.size() + 1, {} });
                      pieces.push_back ({ false, 0, "\x08" + b }); break; }
            default:
            {
                const int numElements = below (3);
                pieces.push_back ({ true, 1 + 2 * numElements, {} });
                pieces.push_back ({ false, 0, "\x07" });
                pieces.push_back ({ true, numElements, {} });
                for (int i = 0; i < numElements; ++i)
                    appendValue (pieces, depth + 1);
                break;
            }
        }
    }
};
} // namespace StateMutations
