#pragma once
// BagReader: a loaded property-bag document, read in place from the caller's bytes.
//
// Loading checks the whole document (the framing, every key and every value's encoding, no
// trailing bytes) and refuses anything this library would not have written. Values stay in the
// caller's buffer: a nested stream comes back as a view into it. Keys are found by a cursor that
// expects them in the order they were written; only a key out of that order costs a search.
// The first entry wins when a foreign document repeats a key. (One case is not checked, as it
// would cost a hash per entry: in a bag of more than 16 entries whose every lookup so far hit
// the cursor, asking for a key a second time gives its repetition if that is where the cursor
// stands.)

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint8_t
#include <optional>     // absent keys
#include <span>         // the document and byte values
#include <string>       // load failures
#include <string_view>  // keys and text values
#include <vector>       // the entry table

#include "replicor/variant.hpp"
#include "values/short_text.hpp"

namespace replicor::bag {

/// One stored value as it lies in the document.
struct ValueView {
    /// The VarType it was stored with (vt::Byte | vt::Array for byte arrays).
    VarType type = vt::Empty;
    /// Where its encoding starts and how long it is, inside the document (a document is
    /// smaller than 4 GiB: the loader refuses bigger ones).
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    /// The length of its key, whose bytes end where the value's begin. (It also makes the view
    /// 16 bytes, which compilers copy in one move.)
    std::uint32_t keyLength = 0;
};

class BagReader {
  public:
    /// An empty reader (no entries), to be given documents through Reload.
    BagReader() noexcept = default;
    /// Loads `document`; Error 13 ("... at offset N") for bytes that are not a bag this library
    /// wrote. The bytes must outlive the reader.
    explicit BagReader(std::span<const std::uint8_t> document);

    /// Why `document` does not load ("" when it does): the loader's reason with its offsets
    /// counted from `base`, where the document starts in the outermost Stream.
    static std::string LoadFailure(std::span<const std::uint8_t> document, std::size_t base = 0);
    /// Whether `document` loads; never raises.
    static bool CanLoad(std::span<const std::uint8_t> document) noexcept;
    /// The loaded `document`, or nullopt when it does not load (raises only when out of memory).
    static std::optional<BagReader> TryLoad(std::span<const std::uint8_t> document);
    /// Loads `document` in place of the current one, as TryLoad would, keeping the memory of
    /// the tables for the next document; false when it does not load, after which the reader
    /// holds no entries and must not be used until a Reload succeeds.
    bool Reload(std::span<const std::uint8_t> document);

    /// Number of entries, repeated keys included.
    std::size_t Count() const noexcept { return m_entries.size(); }
    /// The key of entry `index` (in written order), a view into the document.
    std::string_view KeyAt(std::size_t index) const noexcept {
        const Entry& entry = m_entries[index];
        // A key's bytes end where its value begins.
        return {reinterpret_cast<const char*>(m_document.data()) + entry.value.offset -
                    entry.value.keyLength,
                entry.value.keyLength};
    }
    /// The value of entry `index`.
    const ValueView& ValueAt(std::size_t index) const noexcept { return m_entries[index].value; }

    /// The entry stored under `key`; the next key in written order is tried first.
    std::optional<ValueView> Find(std::string_view key) {
        if (m_cursor < m_entries.size() && IsSameShortText(KeyAt(m_cursor), key) &&
            IsFirstOccurrence(m_cursor))
            return m_entries[m_cursor++].value;
        return FindElsewhere(key);
    }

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
    std::optional<std::int32_t> LongValue(const ValueView& value) const noexcept {
        const std::uint8_t* p = m_document.data() + value.offset;
        if (value.type == vt::Long) return IntegerAt(p);
        if (value.type == vt::Byte && *p == 0xd9) return IntegerAt(p + 3);
        return OtherLongValue(value);
    }
    /// The common forms of LongValue (a Long, a tagged Byte) for tight loops: false for any
    /// other value, which the caller reads the general way.
    bool SimpleLongValue(const ValueView& value, std::int32_t& out) const noexcept {
        const std::uint8_t* p = m_document.data() + value.offset;
        if (value.type == vt::Long) {
            out = IntegerAt(p);
            return true;
        }
        if (value.type == vt::Byte && *p == 0xd9) {
            out = IntegerAt(p + 3);
            return true;
        }
        return false;
    }
    /// The bytes of a stored String, as a view into the document; nullopt for any other type.
    std::optional<std::string_view> TextView(const ValueView& value) const;

    /// The loaded document.
    std::span<const std::uint8_t> Document() const noexcept { return m_document; }

  private:
    struct Unloaded {};
    BagReader(std::span<const std::uint8_t> document, Unloaded) noexcept : m_document(document) {}

    // An entry is its value's view, which also holds the key's length.
    struct Entry {
        ValueView value;
    };

    static constexpr std::size_t NotFound = SIZE_MAX;
    // Bags up to this many entries are searched linearly; bigger ones through a hash index
    // built on their first out-of-order lookup.
    static constexpr std::size_t SmallBag = 16;

    // A checked integer head (major type 0 or 1) whose value fits 32 bits.
    static std::int32_t IntegerAt(const std::uint8_t* p) noexcept {
        const std::uint8_t info = *p & 31;
        std::uint32_t argument;
        if (info < 24) {
            argument = info;
        } else if (info == 24) {
            argument = p[1];
        } else if (info == 25) {
            argument = static_cast<std::uint32_t>(p[1] << 8 | p[2]);
        } else {
            const std::uint8_t* q = info == 26 ? p + 1 : p + 5;  // the low half of 8 bytes
            argument = std::uint32_t{q[0]} << 24 | std::uint32_t{q[1]} << 16 |
                       std::uint32_t{q[2]} << 8 | q[3];
        }
        return static_cast<std::int32_t>((*p & 0x20) ? ~argument : argument);
    }
    std::optional<std::int32_t> OtherLongValue(const ValueView& value) const noexcept;

    // Find past the cursor: a search, after which the cursor follows the entry found.
    std::optional<ValueView> FindElsewhere(std::string_view key);
    // The first entry holding `key` (NotFound when none does).
    std::size_t Search(std::string_view key);
    // Whether no earlier entry holds the key of entry `index`. A big bag read in written order
    // before any out-of-order lookup is not checked: this library's documents never repeat a
    // key, and checking a foreign one would cost a hash per entry.
    bool IsFirstOccurrence(std::size_t index) const noexcept {
        if (!m_duplicate.empty()) return !m_duplicate[index];
        if (index == 0 || m_entries.size() > SmallBag || !m_smallBagRepeatsKey) return true;
        return !EarlierEntryHasKey(index);
    }
    bool EarlierEntryHasKey(std::size_t index) const noexcept;
    // Loads m_document into the (empty) entry table; false when it does not load.
    template <class Loader>
    bool LoadEntries(Loader& loader);

    std::span<const std::uint8_t> m_document;
    std::vector<Entry> m_entries;
    std::size_t m_cursor = 0;
    std::vector<std::uint64_t> m_index;  // hash slots, built on the first out-of-order lookup
                                         // in a big bag
    std::vector<bool> m_duplicate;       // per entry, with m_index: an earlier entry has its key
    // Whether a key repeats among the first SmallBag entries, as the loader found: only then do
    // cursor hits in a small bag need EarlierEntryHasKey.
    bool m_smallBagRepeatsKey = false;
    // The KeyBits of the entries before m_keyBitsUpTo: a key whose bit is not among them is
    // told apart from every earlier key without a compare.
    mutable std::uint64_t m_keyBits = 0;
    mutable std::size_t m_keyBitsUpTo = 0;
};

}  // namespace replicor::bag
