// The design-time face: the product icon over the control's background colour.
#include <algorithm>  // clipping
#include <cmath>      // twips to pixels
#include <cstdint>

#include "replicor/appearance.hpp"
#include "replicor/assets.hpp"
#include "replicor/control.hpp"

namespace replicor {
namespace {

// Fills the whole face with the background colour, then blends the icon into its top-left corner,
// clipped to the smaller of the face and the icon in each direction.
RgbaImage ComposeFace(int width, int height, std::uint32_t backColor) {
    RgbaImage face(width, height, ColorRefToRgba(backColor));
    const RgbaImage& icon = ProductIcon();
    const int w = std::min(width, icon.width);
    const int h = std::min(height, icon.height);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba top = icon.At(x, y);
            // A fully transparent icon pixel leaves the background as it is.
            if (top.a == 0) continue;
            const Rgba under = face.At(x, y);
            const auto mix = [a = top.a](std::uint8_t over, std::uint8_t back) {
                // Rounded blend weighted by the icon's alpha: with a = 128, over = 255 and back =
                // 0, (32640 + 127) / 255 gives 128. The pixel written is always opaque.
                return static_cast<std::uint8_t>((over * a + back * (255 - a) + 127) / 255);
            };
            face.Set(x, y, {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 0xFF});
        }
    }
    return face;
}

int TwipsToPixels(float twips) {
    // Rounds to the nearest pixel; a negative result becomes 0, giving an empty image rather than
    // a negative size.
    return std::max(0, static_cast<int>(std::lround(twips / TwipsPerPixel)));
}

}  // namespace

RgbaImage::RgbaImage(int w, int h, Rgba fill) : width(w), height(h) {
    // Four bytes per pixel, in r, g, b, a order, each pixel set to `fill`.
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = fill.r;
        pixels[i + 1] = fill.g;
        pixels[i + 2] = fill.b;
        pixels[i + 3] = fill.a;
    }
}

RgbaImage DesignTimeFace(std::uint32_t backColor) {
    return ComposeFace(FaceSizePixels, FaceSizePixels, backColor);
}

// Width and Height are in twips, so they are converted to pixels first; Resize always sets both to
// FaceSizeTwips.
RgbaImage DesignTimeFace(const Replicor& control) {
    return ComposeFace(TwipsToPixels(control.Width()), TwipsToPixels(control.Height()),
                       control.BackColor());
}

}  // namespace replicor
