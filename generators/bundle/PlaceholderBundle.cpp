// Writes a stand-in page bundle: a zip archive holding one small index.html,
// in the same form as the real bundle (deflate, data descriptors, central
// directory at the end). Used while the editor page is not built.
//
//   tolp_placeholder_bundle <output file>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Writes the low byte first, the little-endian order zip fields use; only the low 16 bits of v are
// kept.
void put16 (std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back ((uint8_t) v);
    b.push_back ((uint8_t) (v >> 8));
}

void put32 (std::vector<uint8_t>& b, uint32_t v)
{
    put16 (b, v & 0xffff);
    put16 (b, v >> 16);
}

// Window bits of -15 make a raw deflate stream with no zlib header or trailer, which is the form a
// zip entry holds; level 9 is the strongest compression.
std::vector<uint8_t> deflateRaw (const std::string& text)
{
    z_stream z {};
    deflateInit2 (&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole input, so the single Z_FINISH call can finish the
    // stream, and total_out then trims the buffer to the bytes written.
    std::vector<uint8_t> out (deflateBound (&z, (uLong) text.size()) + 16);
    z.next_in = (Bytef*) text.data();
    z.avail_in = (uInt) text.size();
    z.next_out = out.data();
    z.avail_out = (uInt) out.size();
    deflate (&z, Z_FINISH);
    out.resize (z.total_out);
    deflateEnd (&z);
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    const std::string name = "index.html";
    const std::string page = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>TOLP</title></head>\n"
                             "<body style=\"background:#191919;color:#ddd;font-family:sans-serif\">"
                             "<p>TOLP</p></body></html>\n";
    const auto packed = deflateRaw (page);
    // The CRC covers the uncompressed page, and both the data descriptor and the central directory
    // repeat it.
    const uint32_t crc = (uint32_t) crc32 (0, (const Bytef*) page.data(), (uInt) page.size());
    const uint32_t dosTime = 0, dosDate = (1 << 5) | 1; // 1980-01-01, fixed for a reproducible file

    std::vector<uint8_t> zip;
    // Local header with the sizes left to the data descriptor (flag bit 3).
    put32 (zip, 0x04034b50);
    put16 (zip, 20);
    put16 (zip, 0x0008);
    put16 (zip, 8);
    put16 (zip, dosTime);
    put16 (zip, dosDate);
    // CRC, compressed size and size stay zero here, because flag bit 3 moves them into the
    // descriptor after the data.
    put32 (zip, 0);
    put32 (zip, 0);
    put32 (zip, 0);
    put16 (zip, (uint32_t) name.size());
    put16 (zip, 0);
    zip.insert (zip.end(), name.begin(), name.end());
    zip.insert (zip.end(), packed.begin(), packed.end());
    put32 (zip, 0x08074b50);
    put32 (zip, crc);
    put32 (zip, (uint32_t) packed.size());
    put32 (zip, (uint32_t) page.size());

    // The directory begins right after the single entry's descriptor; the end record stores this
    // offset and the directory's length.
    const uint32_t directoryStart = (uint32_t) zip.size();
    put32 (zip, 0x02014b50);
    put16 (zip, 20);
    put16 (zip, 20);
    put16 (zip, 0x0008);
    put16 (zip, 8);
    put16 (zip, dosTime);
    put16 (zip, dosDate);
    put32 (zip, crc);
    put32 (zip, (uint32_t) packed.size());
    put32 (zip, (uint32_t) page.size());
    put16 (zip, (uint32_t) name.size());
    put16 (zip, 0);
    put16 (zip, 0);
    put16 (zip, 0);
    put16 (zip, 0);
    put32 (zip, 0);
    put32 (zip, 0); // local header offset
    zip.insert (zip.end(), name.begin(), name.end());
    const uint32_t directorySize = (uint32_t) zip.size() - directoryStart;

    // End record: disk numbers 0, one entry on this disk and one in all, and no archive comment.
    put32 (zip, 0x06054b50);
    put16 (zip, 0);
    put16 (zip, 0);
    put16 (zip, 1);
    put16 (zip, 1);
    put32 (zip, directorySize);
    put32 (zip, directoryStart);
    put16 (zip, 0);

    std::FILE* f = std::fopen (argv[1], "wb");
    if (f == nullptr)
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const bool ok = std::fwrite (zip.data(), 1, zip.size(), f) == zip.size();
    // Success needs every byte written and a clean fclose, since a buffered write error may only
    // show up on close.
    return (std::fclose (f) == 0 && ok) ? 0 : 1;
}
