// GIF decoding for the library's own images: the first image of the stream, LZW-decoded, with
// the graphic control extension's transparent colour as alpha 0.
#include <algorithm>  // signature check
#include <array>      // the code table
#include <cstddef>    // sizes
#include <cstdint>    // bytes and codes
#include <optional>
#include <span>
#include <vector>  // indices

#include "replicor/assets.hpp"

namespace replicor {
namespace {

/// Larger images are refused rather than allocated: the decoder serves icons and logos.
constexpr std::size_t kMaxPixels = std::size_t{1} << 24;
// GIF LZW codes are at most 12 bits wide, so the code table never needs more than 4096 entries,
// and the code width stops growing at 12.
constexpr int kMaxCodes = 4096;

// A forward-only cursor over the input. Byte, Word and Take do no bounds checks of their own, so
// every caller checks Has first; that keeps m_pos within the span.
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    // Because m_pos never passes the end, the subtraction cannot wrap.
    bool Has(std::size_t count) const noexcept { return m_bytes.size() - m_pos >= count; }
    std::uint8_t Byte() noexcept { return m_bytes[m_pos++]; }
    // Little-endian, as GIF stores every 16-bit field: the bytes 0x20 0x01 give 0x0120 = 288.
    std::uint16_t Word() noexcept {
        const std::uint16_t low = m_bytes[m_pos];
        const std::uint16_t high = m_bytes[m_pos + 1];
        m_pos += 2;
        return static_cast<std::uint16_t>(low | (high << 8));
    }
    std::span<const std::uint8_t> Take(std::size_t count) noexcept {
        auto part = m_bytes.subspan(m_pos, count);
        m_pos += count;
        return part;
    }

    /// Appends a chain of data sub-blocks (up to the empty block) to `out`, or skips it when
    /// `out` is null. False when the chain is cut short.
    bool SubBlocks(std::vector<std::uint8_t>* out) {
        // Each sub-block is a length byte of 1 to 255 followed by that many bytes, and a length of
        // 0 ends the chain.
        for (;;) {
            if (!Has(1)) return false;
            const std::size_t size = Byte();
            if (size == 0) return true;
            if (!Has(size)) return false;
            auto block = Take(size);
            if (out) out->insert(out->end(), block.begin(), block.end());
        }
    }

  private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

/// Decodes GIF LZW data into exactly `count` palette indices. Extra data after the last pixel
/// and a missing end code are tolerated, as every reader does; too little data is not.
bool DecodeLzw(std::span<const std::uint8_t> data, int minCodeSize, std::size_t count,
               std::vector<std::uint8_t>& out) {
    // Code sizes 2 through 8 are accepted. With 8, clear is 256 and end is 257, so the root codes
    // always fit the byte-typed tables.
    if (minCodeSize < 2 || minCodeSize > 8) return false;
    // For example, minCodeSize 2 gives clear 4, end 5, the first free code 6 and a starting width
    // of 3 bits.
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    // The tables are indexed by code. prefix holds the code of the string without its last byte,
    // suffix holds that last byte, and first holds the string's first byte. Codes below clear are
    // single-byte roots. stack collects a string back to front while its prefix chain is walked.
    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{};
    std::array<std::uint8_t, kMaxCodes> first{};
    std::array<std::uint8_t, kMaxCodes> stack{};
    for (int i = 0; i < clear; ++i) {
        suffix[i] = static_cast<std::uint8_t>(i);
        first[i] = static_cast<std::uint8_t>(i);
    }

    int size = minCodeSize + 1;
    int next = end + 1;
    int previous = -1;
    // Codes are packed least-significant bit first, so each new byte goes above the bits still
    // held. bitCount stays at most size + 7, which is 19, well inside 32 bits.
    std::uint32_t bits = 0;
    int bitCount = 0;
    std::size_t pos = 0;
    out.clear();
    out.reserve(count);

    // Decoding stops as soon as count indices exist, so any data after that is never read.
    while (out.size() < count) {
        while (bitCount < size) {
            if (pos == data.size()) return false;
            bits |= static_cast<std::uint32_t>(data[pos++]) << bitCount;
            bitCount += 8;
        }
        // For example, with size 3 and low bits 101, the code is 5, the end code when minCodeSize
        // is 2.
        const int code = static_cast<int>(bits & ((1u << size) - 1));
        bits >>= size;
        bitCount -= size;

        // A clear code resets the width and the table, and forgets previous, so the next code must
        // be a literal.
        if (code == clear) {
            size = minCodeSize + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        // Reaching end before count pixels means too little data.
        if (code == end) return false;
        // The first code after a clear (or at the start) must be a root. It is emitted as is and
        // adds no table entry.
        if (previous < 0) {
            if (code >= clear) return false;
            out.push_back(static_cast<std::uint8_t>(code));
            previous = code;
            continue;
        }

        int walk;
        std::uint8_t head;
        int depth = 0;
        // Codes below next are already defined. clear and end were handled above, so only roots
        // and built entries get here.
        if (code < next) {
            walk = code;
            head = first[code];
        } else if (code == next && next < kMaxCodes) {
            // The code being defined right now: the previous string plus its own first byte.
            head = first[previous];
            // The KwKwK case: head is pushed first so that it comes out last, after the previous
            // string.
            stack[depth++] = head;
            walk = previous;
        } else {
            // A code beyond the one being defined cannot be decoded, so the stream is rejected.
            return false;
        }
        // Follows the prefix links down to the root, pushing each suffix on the way.
        while (walk >= clear) {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = static_cast<std::uint8_t>(walk);
        // Popping reverses the stack into reading order. A string that runs past the last pixel is
        // cut off at count.
        while (depth > 0 && out.size() < count)
            out.push_back(stack[--depth]);

        // The new entry is the previous string plus the first byte of the current one. Once next
        // reaches 4096, no entries are added and the width stays at 12 until a clear.
        if (next < kMaxCodes) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = head;
            first[next] = first[previous];
            ++next;
            // The width grows when the next free code no longer fits. With minCodeSize 2 it goes
            // from 3 to 4 bits as next reaches 8, and never past 12.
            if (next == (1 << size) && size < 12) ++size;
        }
        previous = code;
    }
    return true;
}

// A size of 0 means no table was read. A table that is read has between 2 and 256 entries.
struct Palette {
    std::array<Rgba, 256> colours{};
    int size = 0;
};

bool ReadPalette(ByteReader& in, std::uint8_t flags, Palette& palette) {
    // The low three flag bits N give 2^(N+1) entries: 0 gives 2 and 7 gives 256. Every entry is
    // made opaque.
    palette.size = 2 << (flags & 7);
    if (!in.Has(static_cast<std::size_t>(palette.size) * 3)) return false;
    for (int i = 0; i < palette.size; ++i) {
        const std::uint8_t r = in.Byte();
        const std::uint8_t g = in.Byte();
        const std::uint8_t b = in.Byte();
        palette.colours[i] = {r, g, b, 0xFF};
    }
    return true;
}

}  // namespace

// Reads the header, the logical screen descriptor and the optional global palette, then walks
// blocks up to the first image descriptor. That image alone is decoded onto a canvas of screen
// size, and the rest of the stream is never read.
std::optional<RgbaImage> DecodeGif(std::span<const std::uint8_t> gif) {
    ByteReader in(gif);
    // 13 bytes: the 6-byte signature plus the 7-byte logical screen descriptor that is read next.
    if (!in.Has(13)) return std::nullopt;
    auto signature = in.Take(6);
    static constexpr std::uint8_t k87a[] = {'G', 'I', 'F', '8', '7', 'a'};
    static constexpr std::uint8_t k89a[] = {'G', 'I', 'F', '8', '9', 'a'};
    if (!std::equal(signature.begin(), signature.end(), k87a) &&
        !std::equal(signature.begin(), signature.end(), k89a)) {
        return std::nullopt;
    }
    const int screenWidth = in.Word();
    const int screenHeight = in.Word();
    const std::uint8_t screenFlags = in.Byte();
    in.Byte();  // background colour index: the area outside the image stays transparent
    in.Byte();  // pixel aspect ratio
    // An empty or oversized canvas is refused before anything is allocated.
    if (screenWidth == 0 || screenHeight == 0 ||
        static_cast<std::size_t>(screenWidth) * screenHeight > kMaxPixels) {
        return std::nullopt;
    }
    Palette global;
    if ((screenFlags & 0x80) && !ReadPalette(in, screenFlags, global)) return std::nullopt;

    // The transparent index comes from the last graphic control extension seen before the image;
    // -1 means none.
    int transparent = -1;
    for (;;) {
        if (!in.Has(1)) return std::nullopt;
        const std::uint8_t introducer = in.Byte();
        // 0x21 starts an extension. For a graphic control extension (0xF9), bit 0 of the first
        // data byte flags transparency and the fourth byte is the index. Every other extension is
        // skipped.
        if (introducer == 0x21) {
            if (!in.Has(1)) return std::nullopt;
            const std::uint8_t label = in.Byte();
            if (label == 0xF9) {
                std::vector<std::uint8_t> control;
                if (!in.SubBlocks(&control) || control.size() < 4) return std::nullopt;
                transparent = (control[0] & 0x01) ? control[3] : -1;
            } else if (!in.SubBlocks(nullptr)) {
                return std::nullopt;
            }
            continue;
        }
        if (introducer != 0x2C) return std::nullopt;  // the trailer before any image, or junk

        // The 9-byte image descriptor: left, top, width and height as words, then the flags.
        if (!in.Has(9)) return std::nullopt;
        const int left = in.Word();
        const int top = in.Word();
        const int width = in.Word();
        const int height = in.Word();
        const std::uint8_t flags = in.Byte();
        Palette local;
        if ((flags & 0x80) && !ReadPalette(in, flags, local)) return std::nullopt;
        // A local palette replaces the global one. With neither, there is nothing to map the
        // indices to.
        const Palette& palette = (flags & 0x80) ? local : global;
        if (palette.size == 0) return std::nullopt;
        if (!in.Has(1)) return std::nullopt;
        const int minCodeSize = in.Byte();
        std::vector<std::uint8_t> data;
        if (!in.SubBlocks(&data)) return std::nullopt;

        // A zero width or height gives count 0: DecodeLzw then only checks the code size, and the
        // empty canvas is returned.
        const std::size_t count = static_cast<std::size_t>(width) * height;
        if (count > kMaxPixels) return std::nullopt;
        std::vector<std::uint8_t> indices;
        if (!DecodeLzw(data, minCodeSize, count, indices)) return std::nullopt;

        // Interlaced images store rows in four passes: every 8th from 0, every 8th from 4,
        // every 4th from 2, every 2nd from 1.
        std::vector<int> rows(static_cast<std::size_t>(height));
        // Flag bit 0x40 marks interlacing, and rows maps each stored row to its y. For height 10
        // the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. The four passes cover each row exactly once,
        // so n never exceeds height.
        if (flags & 0x40) {
            static constexpr int kStart[] = {0, 4, 2, 1};
            static constexpr int kStep[] = {8, 8, 4, 2};
            std::size_t n = 0;
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = kStart[pass]; y < height; y += kStep[pass])
                    rows[n++] = y;
            }
        } else {
            for (int y = 0; y < height; ++y)
                rows[static_cast<std::size_t>(y)] = y;
        }

        // Canvas pixels that the image does not cover keep the value RgbaImage gives them when it
        // is constructed.
        RgbaImage image(screenWidth, screenHeight);
        for (int stored = 0; stored < height; ++stored) {
            const int y = top + rows[static_cast<std::size_t>(stored)];
            // Rows and columns that fall past the screen edge are clipped, not rejected.
            if (y >= screenHeight) continue;
            const std::uint8_t* row = indices.data() + static_cast<std::size_t>(stored) * width;
            for (int x = 0; x < width && left + x < screenWidth; ++x) {
                const int index = row[x];
                // An index past the palette fails the whole decode. The transparent index is
                // skipped, so the canvas shows through.
                if (index >= palette.size) return std::nullopt;
                if (index != transparent) image.Set(left + x, y, palette.colours[index]);
            }
        }
        return image;
    }
}

}  // namespace replicor
