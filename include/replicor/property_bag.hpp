#pragma once
// PropertyBag: a keyed store of named values whose Contents is a Stream.

#include <cstddef>      // std::size_t
#include <cstdint>      // index slots
#include <span>         // Contents as bytes
#include <string>       // keys
#include <string_view>  // keys
#include <utility>      // entries
#include <vector>       // entries in the order written

#include "replicor/byte_array.hpp"
#include "replicor/export.hpp"
#include "replicor/variant.hpp"

namespace replicor {

/// Named values in the order first written. Contents gives them as bytes (a CBOR document, see
/// docs/stream-format.md) and takes back exactly such bytes, refusing anything else.
class REPLICOR_API PropertyBag {
  public:
    PropertyBag() = default;

    /// Stores `value` under `name` (replacing an earlier value of that name) with its own type.
    /// Error 13 for a value a bag cannot store: an object reference, or an array other than a
    /// Byte array.
    void WriteProperty(std::string_view name, const Variant& value);
    /// The same, but a value equal to `defaultValue` (same type and value) may be left out; an
    /// earlier value stored under `name` is removed then.
    void WriteProperty(std::string_view name, const Variant& value, const Variant& defaultValue);

    /// The value stored under `name` with the type it was stored with; Error 13 when absent.
    Variant ReadProperty(std::string_view name) const;
    /// The value stored under `name`, or `defaultValue` when absent.
    Variant ReadProperty(std::string_view name, const Variant& defaultValue) const;

    /// Every key and value written so far, as a Byte array.
    ByteArray Contents() const;
    /// Replaces the bag's entries with those of `bytes`; Error 13 for bytes no bag produced
    /// (the bag is left unchanged then).
    void Contents(const ByteArray& bytes);
    void Contents(std::span<const std::uint8_t> bytes);

    /// Number of entries.
    std::size_t Count() const noexcept { return m_entries.size(); }

  private:
    // Where `name` is stored; m_entries.size() when it is not.
    std::size_t Position(std::string_view name) const noexcept;
    void Reindex();

    std::vector<std::pair<std::string, Variant>> m_entries;
    std::vector<std::uint64_t> m_index;  // hash slots over m_entries once the bag is big
};

}  // namespace replicor
