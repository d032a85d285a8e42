/*
 * Checks the text of a saved-state block in one bounded forward pass before the framework's XML
 * parser sees it. parseBlock reads the 8-byte header (magic, then a little-endian length) and cuts
 * the text at that length, at the block's end or at the first zero byte. It then runs
 * isWellFormed, which drives a Checker over the text. Checker keeps a single cursor p that each
 * private method moves forward: document() reads what surrounds the root, elements() walks the
 * tree with a fixed-size stack of open names, restOfStartTag() collects attributes into a fixed
 * array, and character() and reference() check text one unit at a time. The first failure returns
 * false, and nothing is allocated.
 */
#include "Processor/SavedStateXml.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace
{
// Compared with the first four bytes of the block, read as a little-endian 32-bit integer.
constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!", as the framework writes it

// Only the four XML white-space characters count; a vertical tab or form feed is not space here,
// and isDocumentChar refuses both.
bool isSpace (unsigned char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The ASCII characters XmlDocument takes into a name.
bool isNameChar (unsigned char c) noexcept
{
    // No byte of 0x80 or above is a name character, so names here are ASCII only.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.';
}

// Characters XML allows in a document.
bool isDocumentChar (uint32_t c) noexcept
{
    // Leaves out the surrogate range 0xd800 to 0xdfff, and also 0xfffe and 0xffff, which fall
    // between the second and third ranges.
    return c == 0x9 || c == 0xa || c == 0xd
        || (c >= 0x20 && c <= 0xd7ff)
        || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}

// Single-use validator over one byte range: construct it and call document() once. The cursor only
// moves forward, and the name stack and attribute table live inside the object, so the check needs
// no heap.
class Checker
{
public:
    // end is fixed here, and reads compare p against it before dereferencing.
    Checker (const char* text, size_t length) noexcept
        : p (reinterpret_cast<const unsigned char*> (text)), end (p + length) {}

    // Accepts optional space, an optional declaration, comments and space, exactly one root
    // element, then only comments and space; the final p == end refuses trailing text such as a
    // second root.
    bool document() noexcept
    {
        skipSpace();

        // The declaration's content is not parsed, only checked as valid characters up to the
        // first "?>".
        if (startsWith ("<?xml") && ! skipPast (5, "?>"))
            return false;

        // isNameStart(1) needs a name character right after '<', which refuses "<!DOCTYPE" and
        // "<?" instructions before the root.
        if (! skipMisc() || ! startsWith ("<") || ! isNameStart (1))
            return false;

        if (! elements())
            return false;

        return skipMisc() && p == end;
    }

private:
    // Points into the checked text instead of copying it, so names compared later are valid only
    // while the caller's buffer is.
    struct Name { const unsigned char* start; size_t length; };

    const unsigned char* p;
    const unsigned char* const end;
    // Names of the currently open elements, with index 0 holding the root; depth counts the filled
    // entries.
    std::array<Name, SavedStateXml::maximumDepth> open {};
    int depth = 0;
    // Scratch space reused by each start tag; only the first numAttributes entries belong to the
    // current tag.
    std::array<Name, SavedStateXml::maximumAttributes> attributes {};
    static constexpr std::string_view base64Prefix { "base64:" };

    size_t left() const noexcept { return (size_t) (end - p); }

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return left() >= n && std::memcmp (p, s, n) == 0;
    }

    bool isNameStart (size_t offset) const noexcept
    {
        return left() > offset && isNameChar (p[offset]);
    }

    void skipSpace() noexcept
    {
        while (p < end && isSpace (*p))
            ++p;
    }

    // Returns length 0 when p is not on a name character. Start tags check isNameStart first; an
    // empty closing name fails the length comparison with the open name.
    Name name() noexcept
    {
        const auto* start = p;
        while (p < end && isNameChar (*p))
            ++p;
        return { start, (size_t) (p - start) };
    }

    // Reads one character of the document, checking its UTF-8 form (no
    // overlong forms, no surrogates, nothing above U+10FFFF).
    bool character (uint32_t& c) noexcept
    {
        if (p == end)
            return false;

        const auto lead = *p;
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf;

        // Lead and second-byte limits follow the UTF-8 well-formed table. 0xc0, 0xc1 and leads
        // above 0xf4 are refused, 0xe0 and 0xf0 need a higher second byte (no overlong forms),
        // 0xed a lower one (no surrogates), and 0xf4 a lower one (at most U+10FFFF). Example: e2
        // 82 ac gives ((2 << 6 | 2) << 6) | 0x2c = 0x20ac.
        if (lead < 0x80)            { c = lead; }
        else if (lead < 0xc2)       { return false; }
        else if (lead < 0xe0)       { c = lead & 0x1fu; extra = 1; }
        else if (lead < 0xf0)       { c = lead & 0x0fu; extra = 2; low = lead == 0xe0 ? 0xa0 : 0x80; high = lead == 0xed ? 0x9f : 0xbf; }
        else if (lead < 0xf5)       { c = lead & 0x07u; extra = 3; low = lead == 0xf0 ? 0x90 : 0x80; high = lead == 0xf4 ? 0x8f : 0xbf; }
        else                        { return false; }

        // All continuation bytes must lie before end, so a text cut inside a sequence fails here
        // instead of reading past it.
        if (left() <= (size_t) extra)
            return false;

        for (int i = 1; i <= extra; ++i)
        {
            const auto next = p[i];
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
                return false;
            c = (c << 6) | (next & 0x3fu);
        }

        // p moves even when the code point is then refused, but false ends the whole check, so the
        // position no longer matters.
        p += 1 + extra;
        return isDocumentChar (c);
    }

    // Checks the characters from the current position up to the terminator
    // and moves past it; false when the terminator never comes.
    bool skipPast (size_t offset, const char* terminator) noexcept
    {
        // offset skips the opening marker the caller already matched.
        p += offset;
        uint32_t c = 0;

        // character() fails at end, so an unterminated comment, CDATA section or declaration
        // returns false instead of looping.
        while (! startsWith (terminator))
            if (! character (c))
                return false;

        p += std::strlen (terminator);
        return true;
    }

    // White space and comments.
    bool skipMisc() noexcept
    {
        // Consumes any run of comments separated by space, and stops at the first thing that is
        // neither.
        for (skipSpace(); startsWith ("<!--"); skipSpace())
            if (! skipPast (4, "-->"))
                return false;

        return true;
    }

    // &amp; &lt; &gt; &quot; &apos; or a character reference.
    bool reference() noexcept
    {
        // Only the five predefined entities pass; any other named entity such as "&nbsp;" fails,
        // since no document type declaration can define it.
        for (auto* entity : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        {
            if (startsWith (entity))
            {
                p += std::strlen (entity);
                return true;
            }
        }

        if (! startsWith ("&#"))
            return false;

        p += 2;
        // Only a lowercase 'x' marks hexadecimal; in "&#X41;" the 'X' is read as a decimal digit
        // and refused.
        const bool hex = p < end && *p == 'x';
        p += hex ? 1 : 0;

        // At most U+10FFFF: 6 hexadecimal or 7 decimal digits, within what
        // XmlDocument reads.
        const int maximumDigits = hex ? 6 : 7;
        uint32_t code = 0;
        int digits = 0;

        // Example: "&#x1F600;" reads 1, F, 6, 0, 0 into 0x1f600 with five digits, and the ';' ends
        // the loop.
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const auto d = *p;
            int value = -1;

            if (d >= '0' && d <= '9')                 value = d - '0';
            else if (hex && d >= 'a' && d <= 'f')     value = d - 'a' + 10;
            else if (hex && d >= 'A' && d <= 'F')     value = d - 'A' + 10;

            // A digit past maximumDigits is refused before it is added, so code stays below 16^6
            // or 10^7 and cannot overflow.
            if (value < 0 || digits == maximumDigits)
                return false;

            code = code * (hex ? 16u : 10u) + (uint32_t) value;
        }

        // Refuses "&#;", a reference never closed by ';', and one naming a character XML forbids,
        // such as "&#0;" or a surrogate.
        if (p == end || digits == 0 || ! isDocumentChar (code))
            return false;

        ++p; // ';'
        return true;
    }

    // Attributes and the end of a start tag, the "<" and name already read.
    // Sets isEmpty for "/>". An attribute named twice is refused: the value
    // tree would keep both, use the first and save the last.
    bool restOfStartTag (bool& isEmpty) noexcept
    {
        // Starts at zero for each tag, so names on other elements never clash.
        size_t numAttributes = 0;

        for (;;)
        {
            const auto* beforeSpace = p;
            skipSpace();

            if (startsWith ("/>") || startsWith (">"))
            {
                isEmpty = *p == '/';
                p += isEmpty ? 2 : 1;
                return true;
            }

            // p == beforeSpace demands space before each attribute, so '<a b="1"c="2">' fails. The
            // count cap keeps writes inside attributes.
            if (p == beforeSpace || ! isNameStart (0) || numAttributes == attributes.size())
                return false;

            // Unique names, as the value tree sees them: it stores a
            // "base64:" attribute under the name after the prefix.
            auto attribute = name();
            if (attribute.length >= base64Prefix.size()
                && std::memcmp (attribute.start, base64Prefix.data(), base64Prefix.size()) == 0)
            {
                // Example: "base64:x" is recorded as "x", and so clashes with a plain x on the
                // same tag.
                attribute.start += base64Prefix.size();
                attribute.length -= base64Prefix.size();
            }

            for (size_t i = 0; i < numAttributes; ++i)
                if (attributes[i].length == attribute.length && std::memcmp (attributes[i].start, attribute.start, attribute.length) == 0)
                    return false;

            // A bare "base64:" strips to nothing and is refused.
            if (attribute.length == 0)
                return false;

            attributes[numAttributes++] = attribute;
            skipSpace();

            if (! startsWith ("="))
                return false;

            ++p;
            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const auto quote = *p++;

            while (p < end && *p != quote)
            {
                uint32_t c = 0;

                // A raw '<' in a value is refused, '&' must begin a valid reference, and anything
                // else goes through character(), which also moves p.
                if (*p == '<' || (*p == '&' ? ! reference() : ! character (c)))
                    return false;
            }

            if (p == end)
                return false;

            ++p; // the closing quote
        }
    }

    // The root element and everything inside it, with an explicit stack of
    // open elements instead of recursion.
    bool elements() noexcept
    {
        // Character data is checked one character at a time. Anything starting with '<' is tried
        // as a comment, then CDATA, then an end tag, then a start tag.
        for (;;)
        {
            if (p == end)
                return false;

            if (*p == '&')
            {
                if (! reference())
                    return false;
                continue;
            }

            if (*p != '<')
            {
                uint32_t c = 0;
                if (! character (c))
                    return false;
                continue;
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
                continue;
            }

            if (startsWith ("<![CDATA["))
            {
                if (! skipPast (9, "]]>"))
                    return false;
                continue;
            }

            if (startsWith ("</"))
            {
                p += 2;
                const auto closing = name();
                skipSpace();

                if (depth == 0 || ! startsWith (">"))
                    return false;

                // The end tag must match the innermost open name byte for byte, so "<a></b>" fails
                // here.
                const auto& opening = open[(size_t) depth - 1];
                if (closing.length != opening.length || std::memcmp (closing.start, opening.start, closing.length) != 0)
                    return false;

                ++p;
                // Closing the root ends the walk; document() then allows only comments and space.
                if (--depth == 0)
                    return true;
                continue;
            }

            // A start tag.
            if (! isNameStart (1) || depth == SavedStateXml::maximumDepth)
                return false;

            // Before this point a '<' not followed by a name character ("<?pi?>", "<!DOCTYPE") was
            // refused, as was a start tag with maximumDepth elements already open.
            ++p;
            const auto tag = name();
            bool isEmpty = false;

            if (! restOfStartTag (isEmpty))
                return false;

            // An empty root such as "<a/>" is the whole element tree; an empty child leaves depth
            // unchanged.
            if (isEmpty)
            {
                if (depth == 0)
                    return true;
                continue;
            }

            // A name is pushed only after its attributes pass, and the depth check above keeps the
            // index inside open.
            open[(size_t) depth++] = tag;
        }
    }
};
} // namespace

bool SavedStateXml::isWellFormed (const char* text, size_t length) noexcept
{
    // A null text is refused before any Checker exists; a zero length fails because no '<'
    // follows.
    return text != nullptr && Checker (text, length).document();
}

std::unique_ptr<juce::XmlElement> SavedStateXml::parseBlock (const void* data, int sizeInBytes)
{
    // At least 9 bytes are needed: the 4-byte magic, the 4-byte length and one byte of text.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return {};

    // The unsigned length is cast to int, so a value of 0x80000000 or more turns negative and the
    // next check refuses it.
    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declaredLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    // Example: a 100-byte block that declares 200 gives min(92, 200) = 92 bytes; one that declares
    // 50 gives 50.
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, declaredLength);

    // The framework's string ends at the first zero byte, and so does the text.
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = zero != nullptr ? (size_t) (zero - text) : available;

    // The size cap is tested before the scan, so an oversized text is refused without being read.
    if (length == 0 || length > maximumTextBytes || ! isWellFormed (text, length))
        return {};

    // The parser gets exactly the bytes the checker accepted.
    return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
}
