#pragma once
// The images the library carries inside itself: the product icon, the toolbox bitmap, the link
// cursor and the maker's logo. No file is read at run time.

#include <cstdint>  // bytes
#include <span>     // the embedded bytes

#include "replicor/appearance.hpp"
#include "replicor/export.hpp"

namespace replicor {

/// An image as the library stores it: one palette index per pixel, rows top to bottom, and
/// a palette of R, G, B triples. `transparent` is the one palette entry drawn with alpha 0, or
/// -1 for an opaque image.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> palette;
    std::span<const std::uint8_t> pixels;
    int transparent = -1;
};

/// The product icon as stored: 32 x 32 with exactly one transparent colour.
REPLICOR_API const IndexedImage& ProductIconArt() noexcept;
/// The toolbox bitmap as stored: a BMP file of 16 x 15 pixels, 24 bits per pixel.
REPLICOR_API std::span<const std::uint8_t> ToolboxBitmapBmp() noexcept;
/// The link cursor as stored: 32 x 32 with a transparent background.
REPLICOR_API const IndexedImage& LinkCursorArt() noexcept;
/// The maker's logo as stored: 100 x 41, opaque.
REPLICOR_API const IndexedImage& MakerLogoArt() noexcept;

/// The resource id of the toolbox bitmap.
inline constexpr int ToolboxBitmapResourceId = 30000;

/// A resource of the component: its id and the bytes of its file.
struct Resource {
    int id = 0;
    std::span<const std::uint8_t> bytes;
};

/// The bitmap resource with this id (a BMP file's bytes); nullptr when there is none.
REPLICOR_API const Resource* FindBitmapResource(int id) noexcept;

/// A cursor image and the point of it that marks the mouse position.
struct CursorImage {
    RgbaImage image;
    int hotX = 0;
    int hotY = 0;
};

/// The product icon as RGBA (32 x 32, transparent pixels have alpha 0).
REPLICOR_API const RgbaImage& ProductIcon();
/// The maker's logo as RGBA (100 x 41, opaque).
REPLICOR_API const RgbaImage& MakerLogo();
/// The link cursor as RGBA, hot spot at (12, 4).
REPLICOR_API const CursorImage& LinkCursor();

}  // namespace replicor
