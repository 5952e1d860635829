// The decoded forms of the embedded art and the component's bitmap resources.
#include <cstdint>
#include <span>
#include <utility>  // moves

#include "replicor/assets.hpp"

namespace replicor {
namespace {

/// The embedded GIFs are ours and decode; an empty image would only show the background.
RgbaImage DecodeEmbedded(std::span<const std::uint8_t> gif) {
    auto image = DecodeGif(gif);
    return image ? std::move(*image) : RgbaImage{};
}

}  // namespace

const Resource* FindBitmapResource(int id) noexcept {
    static const Resource kBitmaps[] = {{ToolboxBitmapResourceId, ToolboxBitmapBmp()}};
    for (const Resource& resource : kBitmaps) {
        if (resource.id == id) return &resource;
    }
    return nullptr;
}

const RgbaImage& ProductIcon() {
    static const RgbaImage icon = DecodeEmbedded(ProductIconGif());
    return icon;
}

const RgbaImage& MakerLogo() {
    static const RgbaImage logo = DecodeEmbedded(MakerLogoGif());
    return logo;
}

const CursorImage& LinkCursor() {
    static const CursorImage cursor{DecodeEmbedded(LinkCursorGif()), 12, 4};
    return cursor;
}

}  // namespace replicor
