// The embedded art as RGBA and the component's bitmap resources.
#include <cstddef>
#include <cstdint>
#include <span>

#include "replicor/assets.hpp"

namespace replicor {
namespace {

/// Each pixel's palette colour, opaque; the transparent entry becomes (0, 0, 0, 0).
RgbaImage ToRgba(const IndexedImage& art) {
    RgbaImage image(art.width, art.height);
    for (std::size_t i = 0; i < art.pixels.size(); ++i) {
        const std::uint8_t index = art.pixels[i];
        // Each palette entry is three bytes, so index 5 reads bytes 15 to 17.
        const std::uint8_t* rgb = art.palette.data() + std::size_t{index} * 3;
        // The transparent index gives an all-zero pixel. Every other index gives alpha 0xFF, so no
        // pixel is partly transparent.
        const bool clear = index == art.transparent;
        image.pixels[i * 4] = clear ? 0 : rgb[0];
        image.pixels[i * 4 + 1] = clear ? 0 : rgb[1];
        image.pixels[i * 4 + 2] = clear ? 0 : rgb[2];
        image.pixels[i * 4 + 3] = clear ? 0 : 0xFF;
    }
    return image;
}

}  // namespace

const Resource* FindBitmapResource(int id) noexcept {
    // The table is built on the first call; an id not in it gives nullptr.
    static const Resource kBitmaps[] = {{ToolboxBitmapResourceId, ToolboxBitmapBmp()}};
    for (const Resource& resource : kBitmaps) {
        if (resource.id == id) return &resource;
    }
    return nullptr;
}

const RgbaImage& ProductIcon() {
    // Converted once on first use and kept for the rest of the program, so the returned reference
    // stays valid.
    static const RgbaImage icon = ToRgba(ProductIconArt());
    return icon;
}

const RgbaImage& MakerLogo() {
    static const RgbaImage logo = ToRgba(MakerLogoArt());
    return logo;
}

const CursorImage& LinkCursor() {
    static const CursorImage cursor{ToRgba(LinkCursorArt()), 12, 4};
    return cursor;
}

}  // namespace replicor
