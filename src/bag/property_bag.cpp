/*
 * Keeps a property bag as an ordered list of name and value pairs. Once the bag holds more than
 * SmallBag entries, it also keeps a hash index of entry numbers; while the index is empty, lookups
 * scan the list instead. Position is the one lookup every read and write goes through. Every
 * change to the list either updates the index in step or rebuilds it with Reindex, so the index,
 * when present, covers exactly the current entries. Contents writes the entries in their order
 * through BagWriter, and the overload taking bytes decodes through BagReader into a fresh bag
 * before swapping it in.
 */
#include "replicor/property_bag.hpp"

#include <string>  // error descriptions

#include "bag/bag_reader.hpp"
#include "bag/bag_writer.hpp"
#include "bag/cbor_format.hpp"
#include "bag/cbor_key_index.hpp"
#include "replicor/error.hpp"
#include "replicor/safe_array.hpp"

namespace replicor {

namespace {

// Bags up to this size are searched linearly.
constexpr std::size_t SmallBag = 16;

// Refuses at once what Contents could not write later.
void CheckStorable(std::string_view name, const Variant& value) {
    // Runs before anything is stored, so a refused name or value leaves the bag unchanged.
    if (!cbor::IsValidUtf8(name.data(), name.size()))
        throw Error(errnum::InvalidProcedureCall,
                    "Invalid procedure call or argument: a property name must be valid UTF-8");
    const SafeArray* array = value.GetIf<SafeArray>();
    // Only a Byte array of at most one dimension is storable; an object or any other array raises
    // TypeMismatch.
    const bool byteArray = array && array->ElementType() == vt::Byte && array->Dimensions() <= 1;
    if (value.IsObject() || (array && !byteArray))
        throw Error(errnum::TypeMismatch,
                    "Type mismatch: a property bag cannot store a value of type " +
                        std::string(VarTypeName(value.Type())));
    if (const Decimal* d = value.GetIf<Decimal>(); d && d->scale > Decimal::MaxScale)
        throw Error(errnum::InvalidProcedureCall,
                    "Invalid procedure call or argument: a Decimal scale above 28");
}

}  // namespace

// Returns m_entries.size() when the name is absent, the sentinel every caller compares against.
std::size_t PropertyBag::Position(std::string_view name) const noexcept {
    if (m_index.empty()) {
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].first == name) return i;
        return m_entries.size();
    }
    const std::uint32_t found = cbor::FindSlot(
        m_index, name, [this](std::uint32_t i) { return std::string_view(m_entries[i].first); });
    return found == cbor::NoEntry ? m_entries.size() : found;
}

// Clears the index and, above SmallBag entries, sizes the table for all of them first, so the
// inserts never rehash; each InsertSlot gets i as the count of keys already in.
void PropertyBag::Reindex() {
    m_index.clear();
    if (m_entries.size() <= SmallBag) return;
    const auto keyAt = [this](std::uint32_t i) { return std::string_view(m_entries[i].first); };
    cbor::ReserveSlots(m_index, m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        cbor::InsertSlot(m_index, i, static_cast<std::uint32_t>(i), keyAt);
}

void PropertyBag::WriteProperty(std::string_view name, const Variant& value) {
    CheckStorable(name, value);
    const std::size_t at = Position(name);
    // An existing name keeps its place in the order; only its value changes.
    if (at < m_entries.size()) {
        m_entries[at].second = value;
        return;
    }
    m_entries.emplace_back(std::string(name), value);
    // Here at equals the old size, so it is both the new entry's number and the key count before
    // it. If growing the index throws, the new entry is removed and the index rebuilt so list and
    // index agree again before rethrowing.
    try {
        if (!m_index.empty()) {
            cbor::InsertSlot(m_index, at, static_cast<std::uint32_t>(at), [this](std::uint32_t i) {
                return std::string_view(m_entries[i].first);
            });
        } else if (m_entries.size() > SmallBag) {
            Reindex();
        }
    } catch (...) {
        m_entries.pop_back();
        Reindex();
        throw;
    }
}

void PropertyBag::WriteProperty(std::string_view name, const Variant& value,
                                const Variant& defaultValue) {
    // Writing a value equal to the default stores nothing and removes any earlier entry for the
    // name.
    if (!(value == defaultValue)) {
        WriteProperty(name, value);
        return;
    }
    const std::size_t at = Position(name);
    if (at == m_entries.size()) return;
    // Erasing shifts every later entry's number, so the index is rebuilt rather than patched; at
    // SmallBag or fewer entries it is dropped.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
    Reindex();
}

Variant PropertyBag::ReadProperty(std::string_view name) const {
    const std::size_t at = Position(name);
    // A missing name is an error here, unlike the overload with a default.
    if (at == m_entries.size())
        throw Error(errnum::TypeMismatch,
                    "Type mismatch: the property bag holds no \"" + std::string(name) + "\"");
    return m_entries[at].second;
}

Variant PropertyBag::ReadProperty(std::string_view name, const Variant& defaultValue) const {
    const std::size_t at = Position(name);
    return at == m_entries.size() ? defaultValue : m_entries[at].second;
}

ByteArray PropertyBag::Contents() const {
    std::vector<std::uint8_t> bytes;
    bag::BagWriter writer(bytes);
    for (const auto& [name, value] : m_entries)
        writer.WriteProperty(name, value);
    writer.Finish();
    return ByteArray(std::move(bytes));
}

void PropertyBag::Contents(const ByteArray& bytes) {
    if (!bytes.IsAllocated())
        throw Error(errnum::TypeMismatch,
                    "Type mismatch: not a property bag (an unallocated array)");
    Contents(bytes.Span());
}

void PropertyBag::Contents(std::span<const std::uint8_t> bytes) {
    bag::BagReader reader(bytes);
    // Everything decodes into a local bag and this one changes only at the two swaps at the end,
    // so if the reader or Decode throws, the bag keeps its old contents.
    PropertyBag loaded;
    // Count includes repeated keys, so this can reserve more than is kept.
    loaded.m_entries.reserve(reader.Count());
    for (std::size_t i = 0; i < reader.Count(); ++i) {
        // The first entry of a repeated key wins.
        const std::string_view name = reader.KeyAt(i);
        if (loaded.Position(name) < loaded.m_entries.size()) continue;
        loaded.m_entries.emplace_back(std::string(name), reader.Decode(reader.ValueAt(i)));
        const std::size_t at = loaded.m_entries.size() - 1;
        if (!loaded.m_index.empty()) {
            cbor::InsertSlot(
                loaded.m_index, at, static_cast<std::uint32_t>(at),
                [&loaded](std::uint32_t k) { return std::string_view(loaded.m_entries[k].first); });
        } else if (loaded.m_entries.size() > SmallBag) {
            loaded.Reindex();
        }
    }
    m_entries.swap(loaded.m_entries);
    m_index.swap(loaded.m_index);
}

}  // namespace replicor
