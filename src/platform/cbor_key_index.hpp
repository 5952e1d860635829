#pragma once
// A hash index from keys to entry numbers, for bags too big for a linear search.
//
// It stores entry numbers only; the keys stay where the bag keeps them and are fetched through
// the caller's `keyAt(i)`, so nothing is allocated per key and no key is copied. A slot packs
// the entry number + 1 (0 marks a free slot) in its high half and the key's hash in its low
// half; the table is open-addressed, a power of two in size and at most half full.

#include <cstddef>      // std::size_t
#include <cstdint>      // entry numbers, hashes
#include <string_view>  // keys
#include <vector>       // the slots

namespace replicor::cbor {

inline constexpr std::uint32_t NoEntry = UINT32_MAX;

inline std::uint32_t KeyHash(std::string_view key) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, then a final mix of the high bits
    for (const char c : key)
        h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

/// Resizes `slots` to hold `count` keys at most half full (never shrinking), keeping its keys.
inline void ReserveSlots(std::vector<std::uint64_t>& slots, std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2)
        size *= 2;
    if (size <= slots.size()) return;
    std::vector<std::uint64_t> old(size, 0);
    old.swap(slots);
    const std::size_t mask = size - 1;
    for (const std::uint64_t slot : old) {
        if (slot == 0) continue;
        std::size_t i = static_cast<std::uint32_t>(slot) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
}

/// The entry holding `key`, or NoEntry.
template <class KeyAt>
std::uint32_t FindSlot(const std::vector<std::uint64_t>& slots, std::string_view key,
                       const KeyAt& keyAt) {
    if (slots.empty()) return NoEntry;
    const std::uint32_t hash = KeyHash(key);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots[i];
        if (slot == 0) return NoEntry;
        const auto entry = static_cast<std::uint32_t>((slot >> 32) - 1);
        if (static_cast<std::uint32_t>(slot) == hash && keyAt(entry) == key) return entry;
    }
}

/// Adds `entry` under its key unless an entry already holds that key; returns the entry that
/// holds the key afterwards. `count` is the number of keys in the table before the call.
template <class KeyAt>
std::uint32_t InsertSlot(std::vector<std::uint64_t>& slots, std::size_t count, std::uint32_t entry,
                         const KeyAt& keyAt) {
    ReserveSlots(slots, count + 1);
    const std::string_view key = keyAt(entry);
    const std::uint32_t hash = KeyHash(key);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = slots[i];
        if (slot == 0) {
            slots[i] = (std::uint64_t{entry} + 1) << 32 | hash;
            return entry;
        }
        const auto other = static_cast<std::uint32_t>((slot >> 32) - 1);
        if (static_cast<std::uint32_t>(slot) == hash && keyAt(other) == key) return other;
    }
}

}  // namespace replicor::cbor
