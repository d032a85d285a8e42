#pragma once

// The messages between the plug-in and its web-view helper process, shared by
// both sides (no JUCE here: the helper links GTK and WebKit, not JUCE).
//
// Every message is one frame: a 32-bit little-endian length of what follows,
// a type byte, then the payload. Numbers inside payloads are little-endian.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace webview::helper
{

enum class MessageType : std::uint8_t
{
    // plug-in -> helper
    start = 1,            // 3 bytes background red, green, blue; then the document-start script
    navigate = 2,         // the URL to load
    evaluate = 3,         // u32 call id (0: no result wanted); then the script
    resource = 4,         // u32 request id; u8 found; u32 MIME length; MIME; the bytes
    focus = 5,            // no payload: give the page the keyboard focus
    visibility = 6,       // u8: 1 while the editor is showing, 0 while it is hidden

    // helper -> plug-in
    plugWindow = 64,      // u64 X window id of the helper's plug window
    pageMessage = 65,     // a message the page posted, as text
    resourceRequest = 66, // u32 request id; then the path under the resource root
    evaluationResult = 67,// u32 call id; u8 ok; then the result as JSON, or the error text
    clicked = 68          // no payload: the user clicked into the page
};

// Frames larger than this are treated as a broken stream.
inline constexpr std::uint32_t maxFrameSize = 256u * 1024u * 1024u;

inline void appendU32 (std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back (static_cast<char> ((v >> (8 * i)) & 0xffu));
}

inline void appendU64 (std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back (static_cast<char> ((v >> (8 * i)) & 0xffu));
}

// Reads a little-endian number at pos, advancing pos; false when too short.
inline bool readU32 (std::string_view in, std::size_t& pos, std::uint32_t& v)
{
    if (in.size() < pos + 4)
        return false;

    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t> (static_cast<unsigned char> (in[pos + (std::size_t) i])) << (8 * i);

    pos += 4;
    return true;
}

inline bool readU64 (std::string_view in, std::size_t& pos, std::uint64_t& v)
{
    if (in.size() < pos + 8)
        return false;

    v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t> (static_cast<unsigned char> (in[pos + (std::size_t) i])) << (8 * i);

    pos += 8;
    return true;
}

// One frame with its header, ready to be written.
inline std::string encodeFrame (MessageType type, std::string_view payload)
{
    std::string out;
    out.reserve (payload.size() + 5);
    appendU32 (out, static_cast<std::uint32_t> (payload.size() + 1));
    out.push_back (static_cast<char> (type));
    out.append (payload.data(), payload.size());
    return out;
}

struct Frame
{
    MessageType type {};
    std::string payload;
};

// Collects bytes as they arrive and hands out complete frames.
class FrameReader
{
public:
    // Adds received bytes.
    void append (const char* data, std::size_t size)  { buffer.append (data, size); }

    // Adds everything a non-blocking socket holds, until reading would block.
    // False when the stream has ended or failed: the other side is gone.
    bool receiveAvailable (int socketFd)
    {
        char received[65536];

        for (;;)
        {
            const auto n = recv (socketFd, received, sizeof (received), MSG_DONTWAIT);

            if (n > 0)
            {
                append (received, (std::size_t) n);
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Takes the next complete frame; false when none is complete yet or the
    // stream is broken (see isBroken).
    bool next (Frame& frame)
    {
        if (broken)
            return false;

        std::size_t pos = readPos;
        std::uint32_t length = 0;

        if (! readU32 (buffer, pos, length))
            return false;

        if (length == 0 || length > maxFrameSize)
        {
            broken = true;
            return false;
        }

        if (buffer.size() - pos < length)
            return false;

        frame.type = static_cast<MessageType> (static_cast<unsigned char> (buffer[pos]));
        frame.payload.assign (buffer, pos + 1, length - 1);
        readPos = pos + length;

        if (readPos == buffer.size())
        {
            buffer.clear();
            readPos = 0;
        }
        else if (readPos > 1024 * 1024)
        {
            buffer.erase (0, readPos);
            readPos = 0;
        }

        return true;
    }

    // True once a frame header announced an impossible length.
    bool isBroken() const noexcept { return broken; }

private:
    std::string buffer;
    std::size_t readPos = 0;
    bool broken = false;
};

} // namespace webview::helper
