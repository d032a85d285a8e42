#pragma once

// A plain X window of another client, as a plug-in host gives an editor to
// live in: tests and benchmarks put the editor inside it and map or unmap it
// the way a host shows and hides its plug-in window.

#include <cstdint>
#include <vector>

namespace editor_test
{

// Pixels as the X server shows them: 8-bit red, green, blue, row by row.
struct RgbImage
{
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

class HostWindow
{
public:
    // Opens its own display connection and maps a window of this size at (x, y).
    HostWindow (int width, int height, int x = 0, int y = 0);
    ~HostWindow();

    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    // False without a display.
    bool isValid() const noexcept { return window != 0; }

    // The X window id, for juce::Component::addToDesktop.
    unsigned long id() const noexcept { return window; }

    // Maps or unmaps the window and waits until the server has done it.
    void setMapped (bool shouldBeMapped);

    // What the window shows now, its child windows included (empty when unmapped).
    RgbImage capture() const;

private:
    void* display = nullptr;
    unsigned long window = 0;
};

} // namespace editor_test
