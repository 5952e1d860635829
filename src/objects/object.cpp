/*
 * Gives an Object its registered class's name and interface, and dispatches late-bound calls
 * through that interface. Each method finds the class with ObjectAccess::ClassOf, which caches it
 * in the object; an object of an unregistered class gets a default TypeInfo.
 */
#include "replicor/object.hpp"

#include <functional>  // std::less

#include "objects/class_registry.hpp"
#include "replicor/error.hpp"

namespace replicor {

std::string Object::ClassName() const {
    const ClassInfo* cls = ObjectAccess::ClassOf(*this);
    if (cls == nullptr) RaiseError(errnum::CannotCreateObject);
    return cls->ReportedName();
}

const TypeInfo& Object::GetTypeInfo() const {
    // One static default stands for every unregistered class, so a reference can always be
    // returned.
    static const TypeInfo unregistered;
    const ClassInfo* cls = ObjectAccess::ClassOf(*this);
    return cls != nullptr ? cls->Interface() : unregistered;
}

Variant Object::Invoke(std::string_view name, InvokeKind kind, std::span<Variant> args) {
    const MemberInfo* member = GetTypeInfo().Find(name, kind);
    if (member == nullptr) RaiseError(errnum::ObjectDoesNotSupport);
    return InvokeMember(*member, args);
}

namespace {

// An entry of another class's interface would run its accessor on the wrong type; the address
// check costs two compares and rules that out.
bool IsEntryOf(const TypeInfo& info, const MemberInfo& member) noexcept {
    const std::span<const MemberInfo> own = info.Members();
    const std::less<const MemberInfo*> before;
    // std::less gives a total order on pointers even between unrelated arrays, where a plain < is
    // unspecified; member must lie in [data, data + size).
    return !own.empty() && !before(&member, own.data()) && before(&member, own.data() + own.size());
}

}  // namespace

Variant Object::InvokeMember(const MemberInfo& member, std::span<Variant> args) {
    // A member with no invoke function raises the same error as an unknown or foreign one.
    if (!IsEntryOf(GetTypeInfo(), member) || !member.invoke)
        RaiseError(errnum::ObjectDoesNotSupport);
    return member.invoke(*this, args);
}

bool Object::GetsObject(const MemberInfo& getter) {
    // The probe answers without running the getter; without one, the getter runs and its result is
    // tested.
    if (getter.probe && IsEntryOf(GetTypeInfo(), getter)) return getter.probe(*this);
    return InvokeMember(getter, {}).IsObject();
}

}  // namespace replicor
