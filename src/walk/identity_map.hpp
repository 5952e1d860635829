#pragma once
// IdentityMap: what a walk that tracks objects remembers of each object it has met, found by
// identity (an object's address, or a number a Stream gives it).
//
// Open addressing in one flat table: a graph of a million objects costs a few growths of one
// array, not a node allocation per object as a node-based map would.

#include <bit>      // std::bit_width
#include <cstddef>  // std::size_t
#include <cstdint>  // keys
#include <utility>  // std::move
#include <vector>   // the table

namespace replicor {

template <class V>
class IdentityMap {
  public:
    /// The value kept for `key` (never 0), or null.
    V* Find(std::uint64_t key) noexcept {
        if (m_count == 0) return nullptr;
        for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.key == key) return &slot.value;
            if (slot.key == 0) return nullptr;
        }
    }

    /// Keeps `value` for `key` (never 0), replacing what was kept for it.
    void Insert(std::uint64_t key, V value) {
        if ((m_count + 1) * 2 > m_slots.size()) Grow();
        for (std::size_t i = Home(key);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.key == key) {
                slot.value = std::move(value);
                return;
            }
            if (slot.key == 0) {
                slot.key = key;
                slot.value = std::move(value);
                ++m_count;
                return;
            }
        }
    }

    std::size_t size() const noexcept { return m_count; }

  private:
    struct Slot {
        std::uint64_t key = 0;
        V value{};
    };

    std::size_t Home(std::uint64_t key) const noexcept {
        // Fibonacci hashing: addresses differ in their middle bits, numbers in their low ones;
        // the multiply spreads both over the top bits taken here.
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift) & m_mask;
    }

    void Grow() {
        const std::size_t capacity = m_slots.empty() ? 64 : m_slots.size() * 2;
        std::vector<Slot> old(capacity);
        old.swap(m_slots);
        m_mask = capacity - 1;
        m_shift = 64 - (static_cast<int>(std::bit_width(capacity)) - 1);
        m_count = 0;
        for (Slot& slot : old)
            if (slot.key != 0) Insert(slot.key, std::move(slot.value));
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    int m_shift = 64;
    std::size_t m_count = 0;
};

/// The key of an object in an IdentityMap.
inline std::uint64_t IdentityKey(const void* object) noexcept {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace replicor
