#pragma once
// BagReader: a loaded property-bag document, read in place from the caller's bytes.
//
// Loading checks the whole document (the framing, every key and every value's encoding, no
// trailing bytes) and refuses anything this library would not have written. Values stay in the
// caller's buffer: a nested stream comes back as a view into it. Keys are found by a cursor that
// expects them in the order they were written; only a key out of that order costs a search.
// The first entry wins when a foreign document repeats a key.

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint8_t
#include <optional>     // absent keys
#include <span>         // the document and byte values
#include <string_view>  // keys and text values
#include <vector>       // the entry table

#include "replicor/variant.hpp"

namespace replicor::bag {

/// One stored value as it lies in the document.
struct ValueView {
    /// The VarType it was stored with (vt::Byte | vt::Array for byte arrays).
    VarType type = vt::Empty;
    /// Where its encoding starts and ends inside the document.
    std::size_t offset = 0;
    std::size_t length = 0;
};

class BagReader {
  public:
    /// Loads `document`; Error 13 ("... at offset N") for bytes that are not a bag this library
    /// wrote. The bytes must outlive the reader.
    explicit BagReader(std::span<const std::uint8_t> document);

    /// Whether `document` loads; never raises.
    static bool CanLoad(std::span<const std::uint8_t> document) noexcept;
    /// The loaded `document`, or nullopt when it does not load (raises only when out of memory).
    static std::optional<BagReader> TryLoad(std::span<const std::uint8_t> document);

    std::size_t Count() const noexcept { return m_entries.size(); }
    std::string_view KeyAt(std::size_t index) const noexcept;
    const ValueView& ValueAt(std::size_t index) const noexcept;

    /// The entry stored under `key`; the next key in written order is tried first.
    std::optional<ValueView> Find(std::string_view key);

    /// The value under `key` as a Variant, `defaultValue` when the key is absent.
    Variant ReadProperty(std::string_view key, const Variant& defaultValue);
    /// The value under `key`; Error 13 (the platform's answer to a missing key) when absent.
    Variant ReadProperty(std::string_view key);

    /// Decodes a value of this document into a Variant (byte arrays are copied).
    Variant Decode(const ValueView& value) const;
    /// The bytes of a stored byte array, as a view into the document; nullopt for any other
    /// type and for an unallocated byte array (`value.type` tells the two apart). `lower`
    /// receives the array's lower bound.
    std::optional<std::span<const std::uint8_t>> BytesView(const ValueView& value,
                                                           std::int32_t* lower = nullptr) const;
    /// A 32-bit integer value (Integer, Long or Byte) without building a Variant.
    std::optional<std::int32_t> LongValue(const ValueView& value) const noexcept;
    /// The bytes of a stored String, as a view into the document; nullopt for any other type.
    std::optional<std::string_view> TextView(const ValueView& value) const;

    /// The loaded document.
    std::span<const std::uint8_t> Document() const noexcept { return m_document; }

  private:
    struct Unloaded {};
    BagReader(std::span<const std::uint8_t> document, Unloaded) noexcept : m_document(document) {}

    struct Entry {
        std::uint32_t keyOffset;
        std::uint32_t keyLength;
        ValueView value;
    };

    static constexpr std::size_t NotFound = SIZE_MAX;

    // The first entry holding `key` (NotFound when none does).
    std::size_t Search(std::string_view key);
    // Whether no earlier entry holds the key of entry `index`.
    bool IsFirstOccurrence(std::size_t index) const noexcept;

    std::span<const std::uint8_t> m_document;
    std::vector<Entry> m_entries;
    std::size_t m_cursor = 0;
    std::vector<std::uint64_t> m_index;  // hash slots, built on the first out-of-order lookup
                                         // in a big bag
    std::vector<bool> m_duplicate;       // per entry, with m_index: an earlier entry has its key
};

}  // namespace replicor::bag
