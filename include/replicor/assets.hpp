#pragma once
// The images the library carries inside itself: the product icon, the toolbox bitmap, the link
// cursor and the maker's logo. No file is read at run time.

#include <cstdint>   // bytes
#include <optional>  // a GIF that does not decode
#include <span>      // the embedded bytes

#include "replicor/appearance.hpp"
#include "replicor/export.hpp"

namespace replicor {

/// The product icon as stored: a 32 x 32 GIF with exactly one transparent colour.
REPLICOR_API std::span<const std::uint8_t> ProductIconGif() noexcept;
/// The toolbox bitmap as stored: a BMP file of 16 x 15 pixels, 24 bits per pixel.
REPLICOR_API std::span<const std::uint8_t> ToolboxBitmapBmp() noexcept;
/// The link cursor as stored: a 32 x 32 GIF with a transparent background.
REPLICOR_API std::span<const std::uint8_t> LinkCursorGif() noexcept;
/// The maker's logo as stored: a 100 x 41 GIF.
REPLICOR_API std::span<const std::uint8_t> MakerLogoGif() noexcept;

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

/// The first image of a GIF (87a or 89a, interlaced or not) as RGBA; the transparent colour
/// named by a graphic control extension becomes alpha 0. Nothing for bytes that are not a
/// well-formed GIF.
REPLICOR_API std::optional<RgbaImage> DecodeGif(std::span<const std::uint8_t> gif);

/// The decoded product icon (32 x 32, transparent pixels have alpha 0).
REPLICOR_API const RgbaImage& ProductIcon();
/// The decoded maker's logo (100 x 41, opaque).
REPLICOR_API const RgbaImage& MakerLogo();
/// The decoded link cursor, hot spot at (12, 4).
REPLICOR_API const CursorImage& LinkCursor();

}  // namespace replicor
