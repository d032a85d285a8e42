#pragma once

// Where the editor page's controls appear in the editor, derived from the
// page itself: the scene's models from the built page bundle (node names and
// transforms of frame.glb and slidingBar.glb) seen through the page's camera.
// Tests press on controls through this instead of fixed pixel positions, so
// small layout changes in the models do not break them.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace page_layout
{

// The page's camera (the canvas's camera in Page/src/App.jsx).
inline constexpr double cameraFovDegrees = 5.0;
inline constexpr double cameraY = 1.65;
inline constexpr double cameraZ = 72.5;

// A handle's x offset in the slider for a value from -1 to 1 (positionFromValue
// in Page/src/logic/slider.js).
inline double handleOffset (double value) { return -1.9 + (value + 1.0) / 2.0 * 3.7; }

struct Point3 { double x = 0, y = 0, z = 0; };

// The world positions of the named nodes in a .glb file's scene.
class Model
{
public:
    static std::optional<Model> read (const juce::MemoryBlock& glb)
    {
        // Header (magic, version, length), then the JSON chunk (length, type, text).
        if (glb.getSize() < 20 || std::memcmp (glb.getData(), "glTF", 4) != 0)
            return std::nullopt;

        const auto* bytes = static_cast<const std::uint8_t*> (glb.getData());
        const auto jsonLength = (size_t) juce::ByteOrder::littleEndianInt (bytes + 12);

        if (20 + jsonLength > glb.getSize() || std::memcmp (bytes + 16, "JSON", 4) != 0)
            return std::nullopt;

        const auto json = juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 20), (int) jsonLength));
        const auto* nodes = json["nodes"].getArray();
        const auto* scenes = json["scenes"].getArray();

        if (nodes == nullptr || scenes == nullptr || scenes->isEmpty())
            return std::nullopt;

        Model model;

        if (const auto* roots = (*scenes)[0]["nodes"].getArray())
            for (const auto& root : *roots)
                model.visit (*nodes, (int) root, identity());

        return model;
    }

    std::optional<Point3> find (const juce::String& name) const
    {
        const auto found = positions.find (name);
        return found != positions.end() ? std::optional<Point3> (found->second) : std::nullopt;
    }

private:
    using Matrix = std::array<double, 16>;   // column-major, as glTF writes it

    static Matrix identity() { return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }; }

    static Matrix multiply (const Matrix& a, const Matrix& b)
    {
        Matrix m {};
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    m[(size_t) (c * 4 + r)] += a[(size_t) (k * 4 + r)] * b[(size_t) (c * 4 + k)];
        return m;
    }

    static double component (const juce::var& list, int index, double fallback)
    {
        const auto* a = list.getArray();
        return a != nullptr && index < a->size() ? (double) (*a)[index] : fallback;
    }

    static Matrix localMatrix (const juce::var& node)
    {
        if (const auto* m = node["matrix"].getArray(); m != nullptr && m->size() == 16)
        {
            Matrix result {};
            for (int i = 0; i < 16; ++i)
                result[(size_t) i] = (double) (*m)[i];
            return result;
        }

        const double tx = component (node["translation"], 0, 0), ty = component (node["translation"], 1, 0),
                     tz = component (node["translation"], 2, 0);
        const double qx = component (node["rotation"], 0, 0), qy = component (node["rotation"], 1, 0),
                     qz = component (node["rotation"], 2, 0), qw = component (node["rotation"], 3, 1);
        const double sx = component (node["scale"], 0, 1), sy = component (node["scale"], 1, 1),
                     sz = component (node["scale"], 2, 1);

        return { (1 - 2 * (qy * qy + qz * qz)) * sx, 2 * (qx * qy + qz * qw) * sx, 2 * (qx * qz - qy * qw) * sx, 0,
                 2 * (qx * qy - qz * qw) * sy, (1 - 2 * (qx * qx + qz * qz)) * sy, 2 * (qy * qz + qx * qw) * sy, 0,
                 2 * (qx * qz + qy * qw) * sz, 2 * (qy * qz - qx * qw) * sz, (1 - 2 * (qx * qx + qy * qy)) * sz, 0,
                 tx, ty, tz, 1 };
    }

    void visit (const juce::Array<juce::var>& nodes, int index, const Matrix& parent)
    {
        if (index < 0 || index >= nodes.size())
            return;

        const auto& node = nodes.getReference (index);
        const auto world = multiply (parent, localMatrix (node));

        if (const auto name = node["name"].toString(); name.isNotEmpty())
            positions[name] = { world[12], world[13], world[14] };

        if (const auto* children = node["children"].getArray())
            for (const auto& child : *children)
                visit (nodes, (int) child, world);
    }

    std::map<juce::String, Point3> positions;
};

// The page's models, read from the page bundle the plug-in embeds.
struct Scene
{
    static std::optional<Scene> load (const juce::File& bundleZip)
    {
        juce::ZipFile zip (bundleZip);
        const auto read = [&zip] (const char* name) -> std::optional<Model>
        {
            const auto* entry = zip.getEntry (name);
            std::unique_ptr<juce::InputStream> in (entry != nullptr ? zip.createStreamForEntry (*entry) : nullptr);

            if (in == nullptr)
                return std::nullopt;

            juce::MemoryBlock block;
            in->readIntoMemoryBlock (block);
            return Model::read (block);
        };

        auto frame = read ("frame.glb");
        auto bar = read ("slidingBar.glb");

        if (! frame.has_value() || ! bar.has_value())
            return std::nullopt;

        return Scene { std::move (*frame), std::move (*bar) };
    }

    std::optional<Point3> find (const juce::String& name) const
    {
        if (auto p = frame.find (name))
            return p;

        return bar.find (name);
    }

    Model frame, bar;
};

// Where a point of the scene appears in an editor of this size, in pixels
// from its top left corner.
inline juce::Point<int> project (Point3 p, int width, int height)
{
    const auto halfHeight = (cameraZ - p.z) * std::tan (cameraFovDegrees * juce::MathConstants<double>::pi / 360.0);
    const auto halfWidth = halfHeight * width / height;
    const auto ndcX = p.x / halfWidth;
    const auto ndcY = (p.y - cameraY) / halfHeight;
    return { (int) std::lround ((ndcX + 1.0) / 2.0 * width), (int) std::lround ((1.0 - ndcY) / 2.0 * height) };
}

// The centre of the circle through three points (in x and y; z of the first).
inline Point3 circleCentre (Point3 a, Point3 b, Point3 c)
{
    const auto d = 2.0 * (a.x * (b.y - c.y) + b.x * (c.y - a.y) + c.x * (a.y - b.y));
    const auto a2 = a.x * a.x + a.y * a.y, b2 = b.x * b.x + b.y * b.y, c2 = c.x * c.x + c.y * c.y;
    return { (a2 * (b.y - c.y) + b2 * (c.y - a.y) + c2 * (a.y - b.y)) / d,
             (a2 * (c.x - b.x) + b2 * (a.x - c.x) + c2 * (b.x - a.x)) / d, a.z };
}

} // namespace page_layout
