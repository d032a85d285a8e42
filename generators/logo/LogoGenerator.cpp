// Draws the maker's logo and writes it as a PNG (3000 x 1500, 8-bit RGBA).
//
//   tolp_logo_generator <output file>
//
// The picture is computed from geometry alone, so every build writes the same
// bytes: a spinning-disc emblem on the left and the name "QUORLE AUDIO" set in
// a blocky pixel face on a transparent background.

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int width = 3000;
constexpr int height = 1500;

struct Colour
{
    float r, g, b;
};

struct Image
{
    std::vector<float> rgba = std::vector<float> ((size_t) width * height * 4, 0.0f);

    // Paints a colour over pixel (x, y) with the given coverage (0..1).
    void blend (int x, int y, Colour c, float coverage)
    {
        if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0.0f)
            return;
        float* p = &rgba[((size_t) y * width + (size_t) x) * 4];
        const float a = std::min (1.0f, coverage);
        p[0] = c.r * a + p[0] * (1.0f - a);
        p[1] = c.g * a + p[1] * (1.0f - a);
        p[2] = c.b * a + p[2] * (1.0f - a);
        p[3] = a + p[3] * (1.0f - a);
    }
};

// Coverage of a pixel by a shape, from 4 x 4 sub-samples.
template <typename Inside>
float coverage (int x, int y, Inside inside)
{
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            hits += inside (x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) ? 1 : 0;
    return (float) hits / 16.0f;
}

template <typename Inside>
void fill (Image& img, int x0, int y0, int x1, int y1, Colour c, Inside inside)
{
    for (int y = std::max (0, y0); y < std::min (height, y1); ++y)
        for (int x = std::max (0, x0); x < std::min (width, x1); ++x)
            img.blend (x, y, c, coverage (x, y, inside));
}

void drawEmblem (Image& img, double cx, double cy, double radius)
{
    const Colour vinyl { 0.09f, 0.09f, 0.10f }, groove { 0.20f, 0.20f, 0.22f }, label { 0.93f, 0.55f, 0.16f },
        spindle { 0.98f, 0.94f, 0.86f };
    const int x0 = (int) (cx - radius) - 2, x1 = (int) (cx + radius) + 2;
    const int y0 = (int) (cy - radius) - 2, y1 = (int) (cy + radius) + 2;
    auto dist = [cx, cy] (double x, double y) { return std::hypot (x - cx, y - cy); };

    fill (img, x0, y0, x1, y1, vinyl, [&] (double x, double y) { return dist (x, y) <= radius; });
    fill (img, x0, y0, x1, y1, groove, [&] (double x, double y) {
        const double d = dist (x, y);
        return d > radius * 0.42 && d < radius * 0.95 && std::fmod (d, radius * 0.045) < radius * 0.012;
    });
    // A highlight sweeping across the grooves.
    fill (img, x0, y0, x1, y1, Colour { 0.55f, 0.55f, 0.60f }, [&] (double x, double y) {
        const double d = dist (x, y), a = std::atan2 (y - cy, x - cx);
        return d > radius * 0.42 && d < radius * 0.95 && std::fabs (a + 0.8) < 0.09;
    });
    fill (img, x0, y0, x1, y1, label, [&] (double x, double y) { return dist (x, y) <= radius * 0.36; });
    fill (img, x0, y0, x1, y1, spindle, [&] (double x, double y) { return dist (x, y) <= radius * 0.05; });
    // The tail of the "Q": a bar leaving the disc towards the lower right.
    fill (img, x0, y0, x1 + (int) (radius * 0.3), y1 + (int) (radius * 0.3), label, [&] (double x, double y) {
        const double u = ((x - cx) + (y - cy)) / std::sqrt (2.0), v = ((x - cx) - (y - cy)) / std::sqrt (2.0);
        return u > radius * 0.78 && u < radius * 1.28 && std::fabs (v) < radius * 0.09;
    });
}

// A 5 x 7 pixel face for the letters of the name.
const char* glyph (char c)
{
    switch (c)
    {
        case 'Q': return " ### #   ##   ##   ## # ##  #  ## #";
        case 'U': return "#   ##   ##   ##   ##   ##   # ### ";
        case 'O': return " ### #   ##   ##   ##   ##   # ### ";
        case 'R': return "#### #   ##   ##### # #  #  # #   #";
        case 'L': return "#    #    #    #    #    #    #####";
        case 'E': return "######    #    #### #    #    #####";
        case 'A': return " ### #   ##   #######   ##   ##   #";
        case 'D': return "#### #   ##   ##   ##   ##   ##### ";
        case 'I': return " ###   #    #    #    #    #   ### ";
        default: return "                                   ";
    }
}

void drawText (Image& img, const std::string& text, double x, double y, double cell, Colour c)
{
    for (char ch : text)
    {
        const char* g = glyph (ch);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g[row * 5 + col] == '#')
                {
                    const double left = x + col * cell, top = y + row * cell, inset = cell * 0.06;
                    fill (img, (int) left - 1, (int) top - 1, (int) (left + cell) + 2, (int) (top + cell) + 2, c,
                          [=] (double px, double py) {
                              return px >= left + inset && px < left + cell - inset && py >= top + inset
                                     && py < top + cell - inset;
                          });
                }
        x += cell * 6.2;
    }
}

void put32 (std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 3; i >= 0; --i)
        b.push_back ((uint8_t) (v >> (8 * i)));
}

void chunk (std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data)
{
    put32 (png, (uint32_t) data.size());
    const size_t start = png.size();
    png.insert (png.end(), type, type + 4);
    png.insert (png.end(), data.begin(), data.end());
    put32 (png, (uint32_t) crc32 (0, png.data() + start, (uInt) (png.size() - start)));
}

bool writePng (const std::string& path, const Image& img)
{
    // Rows with the "sub" filter, which suits the large flat areas.
    std::vector<uint8_t> raw;
    raw.reserve ((size_t) height * (width * 4 + 1));
    std::vector<uint8_t> row ((size_t) width * 4);
    for (int y = 0; y < height; ++y)
    {
        for (int i = 0; i < width * 4; ++i)
            row[(size_t) i] = (uint8_t) std::lround (std::clamp (img.rgba[(size_t) y * width * 4 + (size_t) i], 0.0f, 1.0f) * 255.0f);
        raw.push_back (1);
        for (int i = 0; i < width * 4; ++i)
            raw.push_back ((uint8_t) (row[(size_t) i] - (i >= 4 ? row[(size_t) i - 4] : 0)));
    }
    uLongf packedSize = compressBound ((uLong) raw.size());
    std::vector<uint8_t> packed (packedSize);
    if (compress2 (packed.data(), &packedSize, raw.data(), (uLong) raw.size(), 9) != Z_OK)
        return false;
    packed.resize (packedSize);

    std::vector<uint8_t> png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<uint8_t> header;
    put32 (header, width);
    put32 (header, height);
    header.insert (header.end(), { 8, 6, 0, 0, 0 }); // 8 bit, RGBA, deflate, adaptive filters, not interlaced
    chunk (png, "IHDR", header);
    chunk (png, "IDAT", packed);
    chunk (png, "IEND", {});

    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite (png.data(), 1, png.size(), f) == png.size();
    return std::fclose (f) == 0 && ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    Image img;
    // Premultiplied painting on a transparent canvas; colours are stored
    // straight, so divide the colour back out where the canvas is partly covered.
    drawEmblem (img, 620, 750, 470);
    drawText (img, "QUORLE", 1230, 470, 44, Colour { 0.96f, 0.95f, 0.92f });
    drawText (img, "AUDIO", 1230, 830, 44, Colour { 0.93f, 0.55f, 0.16f });

    for (size_t i = 0; i < img.rgba.size(); i += 4)
    {
        const float a = img.rgba[i + 3];
        if (a > 0.0f)
            for (int k = 0; k < 3; ++k)
                img.rgba[i + (size_t) k] /= a;
    }
    if (! writePng (argv[1], img))
    {
        std::fprintf (stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
