#pragma once
// The CBOR subset of a property-bag document: head encoding and decoding, our tag numbers, and
// UTF-8 validation. docs/stream-format.md is the reference for every byte written here.
//
// The few heads a bag uses are coded by hand rather than through libcbor's callbacks: a head
// is one to nine bytes, and writing or checking it inline is several times faster than a
// call through the streaming decoder per item (docs/stream-format.md has the figures).

#include <cstddef>  // std::size_t
#include <cstdint>  // fixed-width fields
#include <cstring>  // std::memcpy

namespace replicor::cbor {

/// CBOR major types, already shifted into the head byte's top three bits.
namespace major {
inline constexpr std::uint8_t Unsigned = 0x00;
inline constexpr std::uint8_t Negative = 0x20;
inline constexpr std::uint8_t Bytes = 0x40;
inline constexpr std::uint8_t Text = 0x60;
inline constexpr std::uint8_t Array = 0x80;
inline constexpr std::uint8_t Map = 0xa0;
inline constexpr std::uint8_t Tag = 0xc0;
inline constexpr std::uint8_t Simple = 0xe0;
}  // namespace major

/// Single-byte items.
inline constexpr std::uint8_t False = 0xf4;
inline constexpr std::uint8_t True = 0xf5;
inline constexpr std::uint8_t NullItem = 0xf6;
inline constexpr std::uint8_t Undefined = 0xf7;
inline constexpr std::uint8_t Float32 = 0xfa;
inline constexpr std::uint8_t Float64 = 0xfb;
inline constexpr std::uint8_t IndefiniteMap = 0xbf;
inline constexpr std::uint8_t Break = 0xff;
/// A byte-string head with a 4-byte length, the form nested documents are written with.
inline constexpr std::uint8_t Bytes32 = 0x5a;

/// Tag numbers. All are 16-bit so every tag head is three bytes (0xd9 and two bytes); libcbor
/// 0.8 refuses one-byte tags 6 to 20, so none is below 24.
namespace tag {
inline constexpr std::uint16_t SelfDescribe = 55799;
inline constexpr std::uint16_t BagVersion1 = 0x52B1;
inline constexpr std::uint16_t Integer = 0x5202;
inline constexpr std::uint16_t Currency = 0x5206;
inline constexpr std::uint16_t Date = 0x5207;
inline constexpr std::uint16_t ByteString = 0x5208;
inline constexpr std::uint16_t Error = 0x520A;
inline constexpr std::uint16_t Decimal = 0x520E;
inline constexpr std::uint16_t Byte = 0x5211;
inline constexpr std::uint16_t ByteArray = 0x7211;
}  // namespace tag

/// The seven bytes every document opens with: tag 55799, tag 0x52B1, an indefinite map.
inline constexpr std::uint8_t DocumentHeader[7] = {0xd9, 0xd9, 0xf7, 0xd9, 0x52, 0xb1, 0xbf};
inline constexpr std::size_t DocumentHeaderSize = sizeof(DocumentHeader);
/// The smallest document: the header and the closing break.
inline constexpr std::size_t MinDocumentSize = DocumentHeaderSize + 1;

/// Bytes of the head of `value` in its shortest form.
constexpr std::size_t HeadSize(std::uint64_t value) noexcept {
    return value < 24 ? 1 : value <= 0xff ? 2 : value <= 0xffff ? 3 : value <= 0xffffffff ? 5 : 9;
}

/// Writes the shortest head of major type `majorType` (already shifted) and argument `value`
/// at `p`; returns the position after it.
inline std::uint8_t* PutHead(std::uint8_t* p, std::uint8_t majorType,
                             std::uint64_t value) noexcept {
    if (value < 24) {
        *p++ = static_cast<std::uint8_t>(majorType | value);
    } else if (value <= 0xff) {
        *p++ = majorType | 24;
        *p++ = static_cast<std::uint8_t>(value);
    } else if (value <= 0xffff) {
        *p++ = majorType | 25;
        *p++ = static_cast<std::uint8_t>(value >> 8);
        *p++ = static_cast<std::uint8_t>(value);
    } else if (value <= 0xffffffff) {
        *p++ = majorType | 26;
        for (int shift = 24; shift >= 0; shift -= 8)
            *p++ = static_cast<std::uint8_t>(value >> shift);
    } else {
        *p++ = majorType | 27;
        for (int shift = 56; shift >= 0; shift -= 8)
            *p++ = static_cast<std::uint8_t>(value >> shift);
    }
    return p;
}

/// The head of a signed integer: major 0 for n >= 0, major 1 with -1 - n otherwise.
constexpr std::uint64_t SignedArgument(std::int64_t n) noexcept {
    return n >= 0 ? static_cast<std::uint64_t>(n) : ~static_cast<std::uint64_t>(n);
}
constexpr std::uint8_t SignedMajor(std::int64_t n) noexcept {
    return n >= 0 ? major::Unsigned : major::Negative;
}

/// Copies `n` bytes; short runs (keys) by a loop rather than a call.
inline std::uint8_t* PutBytes(std::uint8_t* p, const void* from, std::size_t n) noexcept {
    const auto* source = static_cast<const std::uint8_t*>(from);
    if (n <= 16) {
        for (std::size_t i = 0; i < n; ++i)
            p[i] = source[i];
    } else {
        std::memcpy(p, source, n);
    }
    return p + n;
}

/// Writes a 16-bit tag head (0xd9 and the number, big-endian).
inline std::uint8_t* PutTag(std::uint8_t* p, std::uint16_t number) noexcept {
    p[0] = 0xd9;
    p[1] = static_cast<std::uint8_t>(number >> 8);
    p[2] = static_cast<std::uint8_t>(number);
    return p + 3;
}

inline void PutBigEndian32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void PutBigEndian64(std::uint8_t* p, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}

inline std::uint32_t GetBigEndian32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline std::uint64_t GetBigEndian64(const std::uint8_t* p) noexcept {
    return (std::uint64_t{GetBigEndian32(p)} << 32) | GetBigEndian32(p + 4);
}

/// Reads a head's argument given its additional-information bits `info` (0..27) from the bytes
/// after the initial byte; the caller has checked that ArgumentSize(info) bytes are there.
constexpr std::size_t ArgumentSize(std::uint8_t info) noexcept {
    return info < 24 ? 0 : info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : 8;
}
inline std::uint64_t GetArgument(std::uint8_t info, const std::uint8_t* p) noexcept {
    switch (info) {
        case 24:
            return p[0];
        case 25:
            return (std::uint64_t{p[0]} << 8) | p[1];
        case 26:
            return GetBigEndian32(p);
        case 27:
            return GetBigEndian64(p);
        default:
            return info;
    }
}

/// True when every byte of [p, p + n) is ASCII: one pass of ORs, no branch per byte.
inline bool IsAscii(const std::uint8_t* p, std::size_t n) noexcept {
    std::uint64_t words = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        words |= word;
    }
    std::uint8_t tail = 0;
    for (; i < n; ++i)
        tail |= p[i];
    return ((words & 0x8080808080808080ull) | (tail & 0x80u)) == 0;
}

/// True when [p, p + n) is valid UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
/// above U+10FFFF), checked sequence by sequence.
inline bool IsValidUtf8Sequences(const std::uint8_t* p, std::size_t n) noexcept {
    const std::uint8_t* const end = p + n;
    while (p != end) {
        const std::uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t need;
        std::uint8_t low = 0x80, high = 0xbf;  // the range of the second byte
        if (c >= 0xc2 && c <= 0xdf) {
            need = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            need = 2;
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            need = 3;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= need) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= need; ++i)
            if ((p[i] & 0xc0) != 0x80) return false;
        p += need + 1;
    }
    return true;
}

/// True when [p, p + n) is valid UTF-8. Keys and most text are ASCII, which is checked first.
inline bool IsValidUtf8(const std::uint8_t* p, std::size_t n) noexcept {
    return IsAscii(p, n) || IsValidUtf8Sequences(p, n);
}

inline bool IsValidUtf8(const char* p, std::size_t n) noexcept {
    return IsValidUtf8(reinterpret_cast<const std::uint8_t*>(p), n);
}

}  // namespace replicor::cbor
