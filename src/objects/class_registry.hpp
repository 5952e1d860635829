#pragma once
// The registry's private side: how an Object finds and caches its registered class.

#include <atomic>     // the cache's memory order
#include <typeindex>  // dynamic types

#include "replicor/object.hpp"
#include "replicor/server.hpp"

namespace replicor {

/// The class registered for a dynamic type, or nullptr.
const ClassInfo* FindClassByType(std::type_index type) noexcept;

/// Reads and fills an Object's class cache.
struct ObjectAccess {
    /// The object's registered class, looked up once from its dynamic type; nullptr when its
    /// class was never registered.
    static const ClassInfo* ClassOf(const Object& object) noexcept {
        const ClassInfo* cls = object.m_class.load(std::memory_order_acquire);
        if (cls == nullptr) {
            cls = FindClassByType(typeid(object));
            if (cls != nullptr) object.m_class.store(cls, std::memory_order_release);
        }
        return cls;
    }
    static void SetClass(const Object& object, const ClassInfo* cls) noexcept {
        object.m_class.store(cls, std::memory_order_release);
    }
};

}  // namespace replicor
