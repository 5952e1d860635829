#pragma once
// The control's design-time look: a fixed 480 x 480 twip square showing the product icon over a
// pale yellow background, as an RGBA image any host can draw.

#include <cstdint>  // pixels and colour references
#include <vector>   // pixel storage

#include "replicor/export.hpp"

namespace replicor {

class Replicor;

/// Twips per screen pixel (at the classic 96 dots per inch).
inline constexpr int TwipsPerPixel = 15;
/// The control's fixed extent in twips, both ways.
inline constexpr float FaceSizeTwips = 480.0f;
/// The control's fixed extent in pixels, both ways.
inline constexpr int FaceSizePixels = 32;
/// The background colour the control sets on initialisation: RGB(255, 255, 225) as 0x00BBGGRR.
inline constexpr std::uint32_t FaceBackColor = 0x00E1FFFF;

/// One pixel, straight (not premultiplied) alpha.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

/// The opaque pixel of a colour reference (0x00BBGGRR; the high byte is ignored).
constexpr Rgba ColorRefToRgba(std::uint32_t colorRef) noexcept {
    return {static_cast<std::uint8_t>(colorRef & 0xFF),
            static_cast<std::uint8_t>((colorRef >> 8) & 0xFF),
            static_cast<std::uint8_t>((colorRef >> 16) & 0xFF), 0xFF};
}

/// An image of width x height pixels, rows top to bottom, four bytes R, G, B, A per pixel.
struct REPLICOR_API RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbaImage() = default;
    /// A width x height image filled with one pixel.
    RgbaImage(int width, int height, Rgba fill = {});

    /// The pixel at (x, y); both must lie inside the image.
    Rgba At(int x, int y) const noexcept {
        const std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    void Set(int x, int y, Rgba value) noexcept {
        std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        p[0] = value.r;
        p[1] = value.g;
        p[2] = value.b;
        p[3] = value.a;
    }
};

/// The design-time face for a background colour: FaceSizePixels square, the product icon at the
/// top-left, the background showing through the icon's transparent pixels. Fully opaque.
REPLICOR_API RgbaImage DesignTimeFace(std::uint32_t backColor);

/// The face of this control as its container draws it: its extent in pixels and its background
/// colour (an extent larger than the icon shows the background to the right and below).
REPLICOR_API RgbaImage DesignTimeFace(const Replicor& control);

}  // namespace replicor
