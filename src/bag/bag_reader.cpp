#include "bag/bag_reader.hpp"

#include <algorithm>  // std::min, std::max
#include <bit>        // std::bit_cast
#include <cstdint>    // INT32_MAX, INT64_MAX
#include <string>     // error descriptions, String values

#include "bag/cbor_format.hpp"
#include "bag/cbor_key_index.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor::bag {

namespace {

using namespace cbor;

constexpr VarType ByteArrayType = vt::Byte | vt::Array;

// One of 64 bits for a key, from its length, its end bytes and its middle one (which tells
// "@SF#" from "@OT#", the first two keys of every stream).
inline std::uint64_t KeyBit(const std::uint8_t* key, std::size_t length) noexcept {
    if (length == 0) return 1;
    const std::uint32_t mixed =
        (static_cast<std::uint32_t>(length) << 24 | std::uint32_t{key[0]} << 16 |
         std::uint32_t{key[length / 2]} << 8 | key[length - 1]) *
        0x9E3779B1u;
    return std::uint64_t{1} << (mixed >> 26);
}

inline std::uint64_t KeyBit(std::string_view key) noexcept {
    return KeyBit(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
}

// Checks a document and (when Record) builds its entry table. Every check names the offset of
// the item that failed, so a user can find it with any CBOR tool.
template <class Entry>
class Loader {
  public:
    // When recording, looks for a repeated key among the first `checkedEntries` entries.
    explicit Loader(std::span<const std::uint8_t> document, std::size_t checkedEntries = 0) noexcept
        : m_base(document.data()),
          m_end(document.data() + document.size()),
          m_checkedEntries(checkedEntries) {}

    const char* failure = nullptr;
    std::size_t failureOffset = 0;
    // For a truncation: the item the missing bytes belong to (failureOffset is where the bytes
    // end).
    std::size_t truncatedItem = SIZE_MAX;
    // Two of the checked entries hold the same key.
    bool repeatedKey = false;

    template <bool Record>
    bool Load(std::vector<Entry>* entries) {
        const std::size_t size = static_cast<std::size_t>(m_end - m_base);
        if (size > UINT32_MAX) return Fail(m_base, "a document above 4 GiB");
        for (std::size_t i = 0; i < DocumentHeaderSize; ++i) {
            if (i == size) return Truncated(m_base + i);
            if (m_base[i] != DocumentHeader[i])
                return Fail(m_base + i, "not a property bag header");
        }
        // The entry table starts small: most of a document's bytes may sit in nested streams,
        // and a table sized from the bytes alone would make every level of a deep chain of
        // nested streams, all loaded at once, hold a table in proportion to its whole size.
        // Nor more than the bytes could hold (an entry takes at least two).
        if constexpr (Record) entries->reserve(std::min<std::size_t>(64, size / 2 + 1));
        const std::uint8_t* p = m_base + DocumentHeaderSize;
        const auto record = [&](const std::uint8_t* value, std::size_t length, VarType type,
                                std::size_t keyLength) {
            if constexpr (Record) {
                if (entries->size() == entries->capacity()) Grow(*entries, value + length);
                if (entries->size() < m_checkedEntries) {
                    const std::uint64_t bit = KeyBit(value - keyLength, keyLength);
                    if ((m_keyBits & bit) != 0 && !repeatedKey)
                        NoteKey(*entries, value - keyLength, keyLength);
                    m_keyBits |= bit;
                }
                entries->push_back(Entry{ValueView{type, static_cast<std::uint32_t>(value - m_base),
                                                   static_cast<std::uint32_t>(length),
                                                   static_cast<std::uint32_t>(keyLength)}});
            }
        };
        for (;;) {
            // The shapes of element bags first: a short ASCII key and a small scalar, with
            // enough bytes left that nothing inside needs a check of the end. The longest such
            // entry takes 36 bytes: a key head and 23 key bytes, then a tagged 64-bit value's 12.
            if (m_end - p >= 36 && *p >= major::Text && *p < (major::Text | 24)) {
                const std::size_t keyLength = *p - major::Text;
                const std::uint8_t* const key = p + 1;
                std::uint8_t high = 0;
                for (std::size_t i = 0; i < keyLength; ++i)
                    high |= key[i];
                const std::uint8_t* const v = key + keyLength;
                const std::size_t length = high < 0x80 ? ShortScalarLength(v) : 0;
                if (length != 0) {
                    record(v, length, ShortScalarType(v), keyLength);
                    p = v + length;
                    continue;
                }
                // Then the shapes of object bags: short text and byte strings (class names,
                // nested streams) with a head of at most 4 length bytes.
                VarType type;
                const std::size_t stringLength = high < 0x80 ? ShortStringLength(v, type) : 0;
                if (stringLength != 0) {
                    record(v, stringLength, type, keyLength);
                    p = v + stringLength;
                    continue;
                }
            }
            if (p == m_end) return Truncated(p);
            const std::uint8_t b = *p;
            if (b == Break) break;
            const std::uint8_t* const keyHead = p;
            std::uint64_t keyLength;
            if (b >= major::Text && b < (major::Text | 24)) {
                keyLength = b - major::Text;
                ++p;
            } else {
                std::uint8_t majorType;
                if (!Head(p, majorType, keyLength)) return false;
                if (majorType != major::Text) return Fail(keyHead, "a key that is not text");
            }
            const std::uint8_t* const key = p;
            if (!Skip(p, keyLength, keyHead)) return false;
            if (!IsValidUtf8(key, keyLength)) return Fail(keyHead, "a key that is not UTF-8");
            const std::uint8_t* const value = p;
            VarType type;
            if (!Value(p, type)) return false;
            record(value, static_cast<std::size_t>(p - value), type, keyLength);
        }
        if (p + 1 != m_end) return Fail(p + 1, "bytes after the end of the bag");
        return true;
    }

  private:
    // Sets repeatedKey when an entry already in `entries` holds `key`, whose KeyBit one of them
    // shares. The key's bytes are at hand while loading, so looking here costs less than a check
    // at every lookup that hits the cursor.
    [[gnu::noinline]] void NoteKey(const std::vector<Entry>& entries, const std::uint8_t* key,
                                   std::size_t keyLength) noexcept {
        for (const Entry& entry : entries) {
            if (entry.value.keyLength != keyLength) continue;
            const std::uint8_t* const other = m_base + entry.value.offset - keyLength;
            std::size_t i = 0;
            // Keys are short: a plain loop beats a call to memcmp.
            while (i < keyLength && key[i] == other[i])
                ++i;
            if (i == keyLength) {
                repeatedKey = true;
                return;
            }
        }
    }

    // Makes room for the entries still to come, estimated from the bytes per entry so far, so
    // that an element bag grows in few steps; never beyond what the remaining bytes could hold
    // (an entry takes at least two), and never more than doubling the table. The remaining bytes
    // may belong almost wholly to a nested document, which has its own table: growing by more
    // than the entries already seen would make each level of a deep chain of nested documents,
    // all loaded at once, reserve in proportion to everything below it (quadratic in the depth).
    // Doubling keeps every table within twice the entries its own document holds.
    void Grow(std::vector<Entry>& entries, const std::uint8_t* next) {
        const std::size_t count = entries.size();
        const auto used = static_cast<std::size_t>(next - (m_base + DocumentHeaderSize));
        const auto remaining = static_cast<std::size_t>(m_end - next);
        const std::size_t estimate = remaining / (used / count + 1) + 16;
        const std::size_t most = remaining / 2 + 1;
        entries.reserve(count + std::min({std::max(estimate, count / 2 + 1), most, count}));
    }

    // The length of a Long, Byte, Integer, Currency, Date, Boolean, Single or Double encoded at
    // `v` in a form that needs no further check; 0 for anything else (which the general path
    // then checks). At least 12 bytes are readable at `v`.
    static std::size_t ShortScalarLength(const std::uint8_t* v) noexcept {
        const std::uint8_t c = v[0];
        if (c < 0x18 || (c >= 0x20 && c < 0x38)) return 1;
        switch (c) {
            case 0x18:
            case 0x38:
                return 2;
            case 0x19:
            case 0x39:
                return 3;
            case 0x1a:
            case 0x3a:
                return v[1] < 0x80 ? 5 : 0;  // within 32 bits
            case False:
            case True:
                return 1;
            case Float32:
                return 5;
            case Float64:
                return 9;
            case 0xd9:
                if (v[1] != (tag::Byte >> 8)) return 0;
                return ShortTaggedLength(v[2], v + 3);
            default:
                return 0;
        }
    }
    // A byte string is mostly a nested stream, loaded soon after this bag: the lines of its
    // first entries are asked for now, so that its load does not begin with waits for memory.
    static void PrefetchNested(const std::uint8_t* bytes, std::uint64_t length) noexcept {
        if (length < 64) return;
        const std::uint64_t ahead = length < 192 ? length : 192;
        for (std::uint64_t at = 0; at < ahead; at += 64)
            __builtin_prefetch(bytes + at);
    }

    // The length of a byte string or of ASCII text at `v` whose head takes at most 5 bytes (5
    // are readable) and whose bytes lie within the document; 0 for anything else, which the
    // general path then checks.
    std::size_t ShortStringLength(const std::uint8_t* v, VarType& type) const noexcept {
        const std::uint8_t c = v[0];
        const std::uint8_t majorType = c & 0xe0;
        if (majorType != major::Bytes && majorType != major::Text) return 0;
        const std::uint8_t info = c & 31;
        if (info > 26) return 0;
        const std::size_t head = 1 + ArgumentSize(info);
        const std::uint64_t argument = GetArgument(info, v + 1);
        if (argument > static_cast<std::uint64_t>(m_end - v) - head) return 0;
        const std::uint8_t* const bytes = v + head;
        if (majorType == major::Bytes) {
            if (argument > 0x80000000ull) return 0;
            PrefetchNested(bytes, argument);
            type = ByteArrayType;
        } else {
            std::uint8_t high = 0;
            for (std::uint64_t i = 0; i < argument; ++i)
                high |= bytes[i];
            if (high >= 0x80) return 0;
            type = vt::String;
        }
        return head + static_cast<std::size_t>(argument);
    }

    // A tag of the 0x52xx family whose low byte is `low`, with the item after it at `item`.
    static std::size_t ShortTaggedLength(std::uint8_t low, const std::uint8_t* item) noexcept {
        const std::uint8_t c = item[0];
        const bool small = c < 0x18 || (c >= 0x20 && c < 0x38);
        switch (low) {
            case tag::Byte & 0xff:
                return c < 0x18 ? 4 : c == 0x18 ? 5 : 0;
            case tag::Integer & 0xff:
                // Heads of 16 bits fit an Integer while their top bit is clear.
                if (small) return 4;
                if (c == 0x18 || c == 0x38) return 5;
                if ((c == 0x19 || c == 0x39) && item[1] < 0x80) return 6;
                return 0;
            case tag::Currency & 0xff:
                if (small) return 4;
                if (c == 0x18 || c == 0x38) return 5;
                if (c == 0x19 || c == 0x39) return 6;
                if (c == 0x1a || c == 0x3a) return 8;
                if ((c == 0x1b || c == 0x3b) && item[1] < 0x80) return 12;  // within 64 bits
                return 0;
            case tag::Date & 0xff:
                return c == Float64 ? 12 : 0;
            default:
                return 0;
        }
    }
    static VarType ShortScalarType(const std::uint8_t* v) noexcept {
        switch (v[0]) {
            case False:
            case True:
                return vt::Boolean;
            case Float32:
                return vt::Single;
            case Float64:
                return vt::Double;
            case 0xd9:
                switch (v[2]) {
                    case tag::Integer & 0xff:
                        return vt::Integer;
                    case tag::Currency & 0xff:
                        return vt::Currency;
                    case tag::Date & 0xff:
                        return vt::Date;
                    default:
                        return vt::Byte;
                }
            default:
                return vt::Long;
        }
    }

    bool Fail(const std::uint8_t* at, const char* what) noexcept {
        failure = what;
        failureOffset = static_cast<std::size_t>(at - m_base);
        return false;
    }

    bool Truncated(const std::uint8_t* item) noexcept {
        truncatedItem = static_cast<std::size_t>(item - m_base);
        return Fail(m_end, "truncated");
    }

    // A head with a definite argument.
    bool Head(const std::uint8_t*& p, std::uint8_t& majorType, std::uint64_t& argument) {
        if (p == m_end) return Truncated(p);
        const std::uint8_t info = *p & 31;
        if (info > 27) return Fail(p, info == 31 ? "an indefinite length" : "a reserved head");
        const std::size_t n = ArgumentSize(info);
        if (static_cast<std::size_t>(m_end - p) - 1 < n) return Truncated(p);
        argument = GetArgument(info, p + 1);
        majorType = *p & 0xe0;
        p += 1 + n;
        return true;
    }

    bool Skip(const std::uint8_t*& p, std::uint64_t length, const std::uint8_t* item) {
        if (length > static_cast<std::uint64_t>(m_end - p)) return Truncated(item);
        p += length;
        return true;
    }

    // An integer head (major 0 or 1) whose value lies in [low, high].
    bool Integer(const std::uint8_t*& p, std::int64_t low, std::int64_t high, const char* what) {
        const std::uint8_t* const at = p;
        std::uint8_t majorType;
        std::uint64_t argument;
        if (!Head(p, majorType, argument)) return false;
        if (majorType == major::Unsigned) {
            if (argument > static_cast<std::uint64_t>(high)) return Fail(at, what);
        } else if (majorType == major::Negative) {
            // The value is -1 - argument.
            if (low >= 0 || argument > static_cast<std::uint64_t>(-(low + 1)))
                return Fail(at, what);
        } else {
            return Fail(at, what);
        }
        return true;
    }

    bool Exact(const std::uint8_t*& p, std::uint8_t expected, std::size_t length,
               const char* what) {
        if (p == m_end) return Truncated(p);
        if (*p != expected) return Fail(p, what);
        return Skip(p, length, p);
    }

    bool Value(const std::uint8_t*& p, VarType& type) {
        const std::uint8_t* const start = p;
        if (p == m_end) return Truncated(p);
        switch (*p) {
            case False:
            case True:
                type = vt::Boolean;
                ++p;
                return true;
            case NullItem:
                type = vt::Null;
                ++p;
                return true;
            case Undefined:
                type = vt::Empty;
                ++p;
                return true;
            case Float32:
                type = vt::Single;
                return Skip(p, 5, start);
            case Float64:
                type = vt::Double;
                return Skip(p, 9, start);
            default:
                break;
        }
        if ((*p & 0xe0) == major::Simple) return Fail(p, "a simple value a bag never holds");
        std::uint8_t majorType;
        std::uint64_t argument;
        if (!Head(p, majorType, argument)) return false;
        switch (majorType) {
            case major::Unsigned:
            case major::Negative:
                if (argument > INT32_MAX) return Fail(start, "a Long outside 32 bits");
                type = vt::Long;
                return true;
            case major::Bytes:
                // The upper bound (length - 1) must fit a Long.
                if (argument > 0x80000000ull) return Fail(start, "a byte array above 2 GiB");
                type = ByteArrayType;
                if (argument <= static_cast<std::uint64_t>(m_end - p)) PrefetchNested(p, argument);
                return Skip(p, argument, start);
            case major::Text:
                type = vt::String;
                if (!Skip(p, argument, start)) return false;
                if (!IsValidUtf8(p - argument, argument))
                    return Fail(start, "text that is not UTF-8");
                return true;
            case major::Tag:
                return Tagged(start, p, argument, type);
            default:
                return Fail(start, "an array or map in place of a value");
        }
    }

    bool Tagged(const std::uint8_t* start, const std::uint8_t*& p, std::uint64_t number,
                VarType& type) {
        std::uint8_t majorType;
        std::uint64_t argument;
        switch (number) {
            case tag::Integer:
                type = vt::Integer;
                return Integer(p, INT16_MIN, INT16_MAX, "an Integer outside 16 bits");
            case tag::Currency:
                type = vt::Currency;
                return Integer(p, INT64_MIN, INT64_MAX, "a Currency outside 64 bits");
            case tag::Date:
                type = vt::Date;
                return Exact(p, Float64, 9, "a Date that is not a float64");
            case tag::ByteString: {
                type = vt::String;
                const std::uint8_t* const at = p;
                if (!Head(p, majorType, argument)) return false;
                if (majorType != major::Bytes) return Fail(at, "a tagged String that is not bytes");
                return Skip(p, argument, at);
            }
            case tag::Error:
                type = vt::Error;
                return Integer(p, INT32_MIN, INT32_MAX, "an Error value outside 32 bits");
            case tag::Byte:
                type = vt::Byte;
                return Integer(p, 0, 255, "a Byte outside 0 to 255");
            case tag::Decimal: {
                type = vt::Decimal;
                const std::uint8_t* at = p;
                if (!Head(p, majorType, argument)) return false;
                if (majorType != major::Array || argument != 3)
                    return Fail(at, "a Decimal that is not an array of 3");
                if (!Integer(p, 0, Decimal::MaxScale, "a Decimal scale outside 0 to 28"))
                    return false;
                if (p == m_end) return Truncated(p);
                if (*p != True && *p != False) return Fail(p, "a Decimal sign that is not a bool");
                ++p;
                at = p;
                if (!Head(p, majorType, argument)) return false;
                if (majorType != major::Bytes || argument != 12)
                    return Fail(at, "a Decimal magnitude that is not 12 bytes");
                return Skip(p, 12, at);
            }
            case tag::ByteArray: {
                type = ByteArrayType;
                if (p == m_end) return Truncated(p);
                if (*p == NullItem) {
                    ++p;
                    return true;
                }
                const std::uint8_t* at = p;
                if (!Head(p, majorType, argument)) return false;
                if (majorType != major::Array || argument != 2)
                    return Fail(at, "a byte array that is not [lower bound, bytes]");
                const std::uint8_t* const lowerAt = p;
                if (!Integer(p, INT32_MIN, INT32_MAX, "a lower bound outside 32 bits"))
                    return false;
                std::uint8_t lowerMajor = *lowerAt & 0xe0;
                std::uint64_t lowerArgument = GetArgument(*lowerAt & 31, lowerAt + 1);
                const std::int64_t lower = lowerMajor == major::Unsigned
                                               ? static_cast<std::int64_t>(lowerArgument)
                                               : -1 - static_cast<std::int64_t>(lowerArgument);
                at = p;
                if (!Head(p, majorType, argument)) return false;
                if (majorType != major::Bytes) return Fail(at, "a byte array without bytes");
                if (static_cast<std::int64_t>(argument) > std::int64_t{INT32_MAX} - lower + 1 ||
                    argument > 0x80000000ull)
                    return Fail(start, "a byte array whose upper bound exceeds 32 bits");
                return Skip(p, argument, at);
            }
            default:
                return Fail(start, "an unknown tag");
        }
    }

    const std::uint8_t* m_base;
    const std::uint8_t* m_end;
    std::size_t m_checkedEntries;
    std::uint64_t m_keyBits = 0;  // the KeyBits of the checked entries so far
};

// Heads of a checked document, read without bounds checks.
inline std::uint8_t ReadHead(const std::uint8_t*& p, std::uint64_t& argument) noexcept {
    const std::uint8_t info = *p & 31;
    argument = GetArgument(info, p + 1);
    const std::uint8_t majorType = *p & 0xe0;
    p += 1 + ArgumentSize(info);
    return majorType;
}

inline std::int64_t ReadSigned(const std::uint8_t*& p) noexcept {
    std::uint64_t argument;
    const std::uint8_t majorType = ReadHead(p, argument);
    return majorType == major::Unsigned ? static_cast<std::int64_t>(argument)
                                        : static_cast<std::int64_t>(~argument);
}

inline void SkipTag(const std::uint8_t*& p) noexcept {
    std::uint64_t ignored;
    ReadHead(p, ignored);
}

inline double ReadDouble(const std::uint8_t* p) noexcept {
    return std::bit_cast<double>(GetBigEndian64(p + 1));
}

}  // namespace

template <class Loader>
bool BagReader::LoadEntries(Loader& loader) {
    const bool loaded = loader.template Load<true>(&m_entries);
    m_smallBagRepeatsKey = loader.repeatedKey;
    return loaded;
}

namespace {

// "truncated at offset 266 (the item at offset 68 runs past the end)", "a reserved head at
// offset 12": offsets counted from `base`.
template <class Loader>
std::string FailureText(const Loader& loader, std::size_t base) {
    std::string text =
        std::string(loader.failure) + " at offset " + std::to_string(base + loader.failureOffset);
    if (loader.truncatedItem != SIZE_MAX && loader.truncatedItem != loader.failureOffset)
        text += " (the item at offset " + std::to_string(base + loader.truncatedItem) +
                " runs past the end)";
    return text;
}

}  // namespace

BagReader::BagReader(std::span<const std::uint8_t> document) : m_document(document) {
    Loader<Entry> loader(document, SmallBag);
    if (!LoadEntries(loader))
        throw Error(errnum::TypeMismatch,
                    "Type mismatch: not a property bag (" + FailureText(loader, 0) + ")");
}

std::string BagReader::LoadFailure(std::span<const std::uint8_t> document, std::size_t base) {
    Loader<Entry> loader(document);
    if (loader.Load<false>(nullptr)) return {};
    return FailureText(loader, base);
}

std::optional<BagReader> BagReader::TryLoad(std::span<const std::uint8_t> document) {
    BagReader reader(document, Unloaded{});
    Loader<Entry> loader(document, SmallBag);
    if (!reader.LoadEntries(loader)) return std::nullopt;
    return reader;
}

bool BagReader::Reload(std::span<const std::uint8_t> document) {
    m_document = document;
    m_entries.clear();
    m_cursor = 0;
    m_index.clear();
    m_duplicate.clear();
    m_keyBits = 0;
    m_keyBitsUpTo = 0;
    Loader<Entry> loader(document, SmallBag);
    if (LoadEntries(loader)) return true;
    // The entries read before the fault must not be found.
    m_entries.clear();
    return false;
}

bool BagReader::CanLoad(std::span<const std::uint8_t> document) noexcept {
    Loader<Entry> loader(document);
    return loader.Load<false>(nullptr);
}

bool BagReader::EarlierEntryHasKey(std::size_t index) const noexcept {
    for (; m_keyBitsUpTo < index; ++m_keyBitsUpTo)
        m_keyBits |= KeyBit(KeyAt(m_keyBitsUpTo));
    const std::string_view key = KeyAt(index);
    if ((m_keyBits & KeyBit(key)) == 0) return false;
    for (std::size_t i = 0; i < index; ++i)
        if (IsSameShortText(KeyAt(i), key)) return true;
    return false;
}

std::size_t BagReader::Search(std::string_view key) {
    const std::size_t count = m_entries.size();
    if (count <= SmallBag) {
        for (std::size_t i = 0; i < count; ++i)
            if (KeyAt(i) == key) return i;
        return NotFound;
    }
    const auto keyAt = [this](std::uint32_t i) { return KeyAt(i); };
    if (m_index.empty()) {
        // Sized as ReserveSlots would size it, in the memory a reloaded reader kept.
        std::size_t slots = 16;
        while (slots < count * 2)
            slots *= 2;
        m_index.assign(slots, 0);
        m_duplicate.assign(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            const auto entry = static_cast<std::uint32_t>(i);
            if (cbor::InsertSlot(m_index, i, entry, keyAt) != entry) m_duplicate[i] = true;
        }
    }
    const std::uint32_t found = cbor::FindSlot(m_index, key, keyAt);
    return found == cbor::NoEntry ? NotFound : found;
}

std::optional<ValueView> BagReader::FindElsewhere(std::string_view key) {
    const std::size_t index = Search(key);
    if (index == NotFound) return std::nullopt;
    m_cursor = index + 1;
    return m_entries[index].value;
}

Variant BagReader::ReadProperty(std::string_view key, const Variant& defaultValue) {
    const std::optional<ValueView> value = Find(key);
    return value ? Decode(*value) : defaultValue;
}

Variant BagReader::ReadProperty(std::string_view key) {
    const std::optional<ValueView> value = Find(key);
    if (!value)
        throw Error(errnum::TypeMismatch,
                    "Type mismatch: the property bag holds no \"" + std::string(key) + "\"");
    return Decode(*value);
}

Variant BagReader::Decode(const ValueView& value) const {
    const std::uint8_t* p = m_document.data() + value.offset;
    switch (value.type) {
        case vt::Empty:
            return Variant();
        case vt::Null:
            return Variant(Null);
        case vt::Boolean:
            return Variant(*p == True);
        case vt::Long:
            return Variant(static_cast<std::int32_t>(ReadSigned(p)));
        case vt::Single:
            return Variant(std::bit_cast<float>(GetBigEndian32(p + 1)));
        case vt::Double:
            return Variant(ReadDouble(p));
        case vt::Integer:
            SkipTag(p);
            return Variant(static_cast<std::int16_t>(ReadSigned(p)));
        case vt::Currency:
            SkipTag(p);
            return Variant(Currency::FromScaled(ReadSigned(p)));
        case vt::Date:
            SkipTag(p);
            return Variant(Date{ReadDouble(p)});
        case vt::Error:
            SkipTag(p);
            return Variant(ErrorValue{static_cast<std::int32_t>(ReadSigned(p))});
        case vt::Byte:
            SkipTag(p);
            return Variant(static_cast<std::uint8_t>(ReadSigned(p)));
        case vt::Decimal: {
            SkipTag(p);
            ++p;  // array(3)
            Decimal d;
            d.scale = static_cast<std::uint8_t>(ReadSigned(p));
            d.negative = *p++ == True;
            ++p;  // byte string of 12
            d.hi = GetBigEndian32(p);
            d.lo = GetBigEndian64(p + 4);
            return Variant(d);
        }
        case vt::String: {
            const std::string_view text = *TextView(value);
            return Variant(std::string(text));
        }
        case ByteArrayType: {
            std::int32_t lower = 0;
            const std::optional<std::span<const std::uint8_t>> bytes = BytesView(value, &lower);
            if (!bytes) return Variant(SafeArray(vt::Byte));
            return Variant(SafeArray::FromVector(
                std::vector<std::uint8_t>(bytes->begin(), bytes->end()), lower));
        }
        default:
            RaiseError(errnum::TypeMismatch);
    }
}

std::optional<std::span<const std::uint8_t>> BagReader::BytesView(const ValueView& value,
                                                                  std::int32_t* lower) const {
    if (value.type != ByteArrayType) return std::nullopt;
    const std::uint8_t* p = m_document.data() + value.offset;
    std::int32_t first = 0;
    std::uint64_t length;
    if ((*p & 0xe0) == major::Tag) {
        SkipTag(p);
        if (*p == NullItem) return std::nullopt;
        ++p;  // array(2)
        first = static_cast<std::int32_t>(ReadSigned(p));
    }
    ReadHead(p, length);
    if (lower) *lower = first;
    return std::span<const std::uint8_t>(p, static_cast<std::size_t>(length));
}

std::optional<std::string_view> BagReader::TextView(const ValueView& value) const {
    if (value.type != vt::String) return std::nullopt;
    const std::uint8_t* p = m_document.data() + value.offset;
    std::uint64_t length;
    if ((ReadHead(p, length) == major::Tag)) ReadHead(p, length);
    return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
}

std::optional<std::int32_t> BagReader::OtherLongValue(const ValueView& value) const noexcept {
    const std::uint8_t* p = m_document.data() + value.offset;
    switch (value.type) {
        case vt::Long:
            return static_cast<std::int32_t>(ReadSigned(p));
        case vt::Integer:
        case vt::Byte:
            SkipTag(p);
            return static_cast<std::int32_t>(ReadSigned(p));
        default:
            return std::nullopt;
    }
}

}  // namespace replicor::bag
