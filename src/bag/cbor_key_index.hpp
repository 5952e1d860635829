#pragma once
// A hash index from keys to entry numbers, for bags too big for a linear search.
//
// It stores entry numbers only; the keys stay where the bag keeps them and are fetched through
// the caller's `keyAt(i)`, so nothing is allocated per key and no key is copied. A slot packs
// the entry number + 1 (0 marks a free slot) in its high half and the key's hash in its low
// half; the table is open-addressed, a power of two in size and at most half full.

#include <sys/random.h>  // getrandom: the per-process secret

#include <chrono>       // a fallback secret
#include <cstddef>      // std::size_t
#include <cstdint>      // entry numbers, hashes
#include <string_view>  // keys
#include <vector>       // the slots

namespace replicor::cbor {

inline constexpr std::uint32_t NoEntry = UINT32_MAX;

/// A secret of this process mixed into every key's hash. The keys come from Streams, which may
/// be hostile: with a fixed hash, keys chosen offline to share one probe run would make loading
/// a bag quadratic. Without the secret nobody can choose them.
inline std::uint64_t KeyHashSeed() noexcept {
    static const std::uint64_t seed = [] {
        std::uint64_t s = 0;
        if (getrandom(&s, sizeof s, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof s)) {
            s = static_cast<std::uint64_t>(
                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                reinterpret_cast<std::uintptr_t>(&s);
        }
        return s;
    }();
    return seed;
}

inline std::uint32_t KeyHash(std::string_view key) noexcept {
    const std::uint64_t seed = KeyHashSeed();
    std::uint64_t h = 0xcbf29ce484222325ull ^ seed;  // FNV-1a, then a final mix of the high bits
    for (const char c : key)
        h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= seed >> 17;
    h ^= h >> 32;
    h *= 0x94d049bb133111ebull;
    return static_cast<std::uint32_t>(h ^ (h >> 29));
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
