#pragma once
// The element keys of an array stream: the indices in decimal joined by ".", in row order.

#include <array>        // indices and key text
#include <charconv>     // std::to_chars
#include <cstddef>      // std::size_t
#include <cstdint>      // indices
#include <span>         // bounds
#include <string_view>  // keys

#include "replicor/safe_array.hpp"

namespace replicor::stream {

/// Arrays of more dimensions are stored as an empty bag, which a reader takes for unreadable.
inline constexpr int MaxArrayStreamDimensions = 5;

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
