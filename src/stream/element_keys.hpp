#pragma once
// The element keys of an array stream: the indices in decimal joined by ".", in row order.

#include <array>        // indices and key text
#include <bit>          // std::endian
#include <charconv>     // std::to_chars
#include <cstddef>      // std::size_t
#include <cstdint>      // indices
#include <cstring>      // std::memcpy
#include <span>         // bounds
#include <string_view>  // keys

#include "bag/cbor_format.hpp"
#include "replicor/safe_array.hpp"

namespace replicor::stream {

/// Arrays of more dimensions are stored as an empty bag, which a reader takes for unreadable.
inline constexpr int MaxArrayStreamDimensions = 5;

// The encoded key (text head and digits) of an element of a one-dimensional array whose indices
// are not negative, counted up in place: no formatting and no division per element. The 16
// bytes are one 128-bit number kept in registers (byte i at bit 8i), so a key is stored with
// plain writes and counted up with an addition; byte writes followed by a wide read would stall
// on every element.
__extension__ typedef unsigned __int128 KeyBits;
constexpr bool CanCountKeys = std::endian::native == std::endian::little;

struct CountingKey {
    KeyBits bits;
    unsigned length;

    static CountingKey First(std::int32_t index) noexcept {
        std::array<char, 16> text{};
        char* const digits = text.data() + 1;
        CountingKey key{};
        key.length = static_cast<unsigned>(std::to_chars(digits, digits + 11, index).ptr - digits);
        text[0] = static_cast<char>(cbor::major::Text | key.length);
        std::memcpy(&key.bits, text.data(), sizeof key.bits);
        return key;
    }

    // Stores all 16 bytes (the caller leaves that much room) and advances past the key.
    std::uint8_t* Put(std::uint8_t* p) const noexcept {
        std::memcpy(p, &bits, sizeof bits);
        return p + 1 + length;
    }

    // Whether the `left` bytes at `p` begin with this key (head and digits).
    bool StartsAt(const std::uint8_t* p, std::size_t left) const noexcept {
        const std::size_t size = 1 + length;
        if (left >= sizeof bits) {
            KeyBits stored;
            std::memcpy(&stored, p, sizeof stored);
            return ((stored ^ bits) & ((KeyBits{1} << (8 * size)) - 1)) == 0;
        }
        if (left < size) return false;
        std::uint8_t text[sizeof bits];
        std::memcpy(text, &bits, sizeof bits);
        return std::memcmp(p, text, size) == 0;
    }

    void Next() noexcept {
        for (unsigned at = length;;) {
            const unsigned shift = 8 * at;
            if (static_cast<std::uint8_t>(bits >> shift) != '9') {
                bits += KeyBits{1} << shift;
                return;
            }
            bits -= KeyBits{9} << shift;  // '9' becomes '0'
            if (--at == 0) break;
        }
        // Every digit rolled over: a leading 1, one more 0, and the head counts one more byte.
        bits += (KeyBits{1} << 8) + (KeyBits{'0'} << (8 * (length + 1))) + 1;
        ++length;
    }
};

/// The element keys of an array in row order, each derived from the previous one in a fixed
/// buffer: only the indices that changed are formatted again, and nothing is allocated.
class ElementKeys {
  public:
    explicit ElementKeys(std::span<const ArrayBound> bounds) noexcept
        : m_dimensions(static_cast<int>(bounds.size())) {
        for (int d = 0; d < m_dimensions; ++d) {
            m_lower[d] = bounds[d].lower;
            m_upper[d] = bounds[d].Upper();
            m_index[d] = m_lower[d];
        }
        Format(0);
    }

    std::string_view Key() const noexcept { return {m_text.data(), m_length}; }

    // Only called while a next element exists, so no index leaves its bounds.
    void Next() noexcept {
        int d = m_dimensions - 1;
        while (d > 0 && m_index[d] == m_upper[d]) {
            m_index[d] = m_lower[d];
            --d;
        }
        // The common step, a last index of at least 0 that keeps its length, edits the text in
        // place; any other step formats the changed indices again.
        if (d == m_dimensions - 1 && m_index[d] >= 0 && IncrementLastDigits()) {
            ++m_index[d];
            return;
        }
        ++m_index[d];
        Format(d);
    }

  private:
    bool IncrementLastDigits() noexcept {
        const std::size_t first = m_start[m_dimensions - 1];
        for (std::size_t i = m_length; i-- > first;) {
            if (m_text[i] != '9') {
                ++m_text[i];
                return true;
            }
            m_text[i] = '0';
        }
        // All nines: the number grows by a digit.
        return false;
    }

    void Format(int from) noexcept {
        char* p = m_text.data() + m_start[from];
        char* const end = m_text.data() + m_text.size();
        for (int d = from; d < m_dimensions; ++d) {
            if (d > from) {
                *p++ = '.';
                m_start[d] = static_cast<std::uint8_t>(p - m_text.data());
            }
            p = std::to_chars(p, end, m_index[d]).ptr;
        }
        m_length = static_cast<std::size_t>(p - m_text.data());
    }

    int m_dimensions;
    std::array<std::int32_t, MaxArrayStreamDimensions> m_lower{};
    std::array<std::int32_t, MaxArrayStreamDimensions> m_upper{};
    std::array<std::int32_t, MaxArrayStreamDimensions> m_index{};
    std::array<std::uint8_t, MaxArrayStreamDimensions> m_start{};
    // Five indices of at most 11 characters and four dots.
    std::array<char, 64> m_text{};
    std::size_t m_length = 0;
};

}  // namespace replicor::stream
