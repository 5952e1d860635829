#pragma once
// ByteArray: the Stream type, a one-dimensional array of bytes with a lower bound, or unallocated.

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uint8_t, std::int32_t
#include <span>     // byte views
#include <utility>  // std::move
#include <vector>   // the bytes

#include "replicor/export.hpp"
#include "replicor/variant.hpp"

namespace replicor {

/// A Stream: one dimension of bytes with its lower bound, or unallocated (no dimensions).
/// An allocated array may hold no bytes (bounds 0 to -1).
class REPLICOR_API ByteArray {
  public:
    /// Unallocated.
    ByteArray() noexcept = default;
    /// Allocated, holding `bytes`, first index `lower`.
    explicit ByteArray(std::vector<std::uint8_t> bytes, std::int32_t lower = 0) noexcept
        : m_bytes(std::move(bytes)), m_lower(lower), m_allocated(true) {}
    explicit ByteArray(std::span<const std::uint8_t> bytes, std::int32_t lower = 0)
        : m_bytes(bytes.begin(), bytes.end()), m_lower(lower), m_allocated(true) {}

    /// The bytes of a Variant that holds a one-dimensional Byte array (allocated or not);
    /// Error 13 for any other value.
    static ByteArray FromVariant(const Variant& value);
    static ByteArray FromVariant(Variant&& value);
    /// The value as a Variant holding a Byte array (unallocated stays unallocated).
    Variant ToVariant() const&;
    Variant ToVariant() &&;

    bool IsAllocated() const noexcept { return m_allocated; }
    /// Bounds of the one dimension; Error 9 when unallocated.
    std::int32_t LBound() const;
    std::int32_t UBound() const;

    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }
    const std::uint8_t* data() const noexcept { return m_bytes.data(); }
    std::uint8_t* data() noexcept { return m_bytes.data(); }
    auto begin() const noexcept { return m_bytes.begin(); }
    auto end() const noexcept { return m_bytes.end(); }

    std::span<const std::uint8_t> Span() const noexcept { return m_bytes; }
    operator std::span<const std::uint8_t>() const noexcept { return m_bytes; }
    const std::vector<std::uint8_t>& Bytes() const noexcept { return m_bytes; }
    /// Takes the bytes out, leaving the array unallocated.
    std::vector<std::uint8_t> Release() && noexcept {
        m_allocated = false;
        m_lower = 0;
        return std::move(m_bytes);
    }

    /// Same allocation state, bounds and bytes.
    friend bool operator==(const ByteArray&, const ByteArray&) = default;

  private:
    std::vector<std::uint8_t> m_bytes;
    std::int32_t m_lower = 0;
    bool m_allocated = false;
};

}  // namespace replicor
