#include "compare/deep_compare.hpp"

#include <algorithm>    // std::ranges::equal of bounds
#include <bit>          // std::bit_cast of dates
#include <cstdint>      // element types
#include <string>       // texts, element keys
#include <string_view>  // member names
#include <utility>      // std::move

#include "bag/value_text.hpp"
#include "reflect/reflection.hpp"
#include "values/short_text.hpp"
#include "walk/deep_stack.hpp"
#include "walk/path_text.hpp"
#include "walk/processing_status.hpp"
#include "walk/run_context.hpp"

namespace replicor {

// Every step below runs under RunStep: a failing step is abandoned and the walk goes on with
// the next one. Only error 28 and an allocation failure pass, so that a runaway walk ends.
//
// Texts are made only for a difference: a walk over two equal graphs builds no string but the
// class names it compares and the keys of object elements.

namespace {

// Equality of two values of one type, element by element. Integers, Booleans, Currency,
// Decimal (scale and sign included), error values and Strings (their bytes) exactly; Singles
// and Doubles by value, any NaN equal to any NaN; Dates to the bit.
template <class T>
bool Same(const T& a, const T& b) {
    return a == b;
}
bool Same(float a, float b) {
    return a == b || (a != a && b != b);
}
bool Same(double a, double b) {
    return a == b || (a != a && b != b);
}
bool Same(Date a, Date b) {
    return std::bit_cast<std::uint64_t>(a.serial) == std::bit_cast<std::uint64_t>(b.serial);
}

// Two plain values (neither an object nor an array) of the same VarType.
bool SameScalar(const Variant& x, const Variant& y) {
    switch (x.Type()) {
        case vt::Empty:
        case vt::Null:
            return true;
        case vt::Integer:
            return Same(x.Get<std::int16_t>(), y.Get<std::int16_t>());
        case vt::Long:
            return Same(x.Get<std::int32_t>(), y.Get<std::int32_t>());
        case vt::Single:
            return Same(x.Get<float>(), y.Get<float>());
        case vt::Double:
            return Same(x.Get<double>(), y.Get<double>());
        case vt::Currency:
            return Same(x.Get<Currency>(), y.Get<Currency>());
        case vt::Date:
            return Same(x.Get<Date>(), y.Get<Date>());
        case vt::String:
            return Same(x.Get<std::string>(), y.Get<std::string>());
        case vt::Error:
            return Same(x.Get<ErrorValue>(), y.Get<ErrorValue>());
        case vt::Boolean:
            return Same(x.Get<bool>(), y.Get<bool>());
        case vt::Decimal:
            return Same(x.Get<Decimal>(), y.Get<Decimal>());
        case vt::Byte:
            return Same(x.Get<std::uint8_t>(), y.Get<std::uint8_t>());
        default:
            return false;
    }
}

bool IsPlain(const Variant& value) noexcept {
    return !value.IsObject() && !value.IsArray();
}

std::string ObjectText(const ObjectRef& object, bool shared = false) {
    if (!object) return "Nothing";
    std::string name;
    if (!RunStep([&] { name = object->ClassName(); })) name = "of a class without a name";
    return "object " + name + (shared ? " (shared)" : "");
}

std::string ArrayText(const SafeArray& array) {
    std::string text = "array of ";
    text += VarTypeName(array.ElementType());
    if (!array.IsAllocated()) return text + ", unallocated";
    text += " (";
    for (std::size_t d = 0; d < array.Bounds().size(); ++d) {
        if (d != 0) text += ", ";
        const ArrayBound& bound = array.Bounds()[d];
        text += std::to_string(bound.lower) + " To " + std::to_string(bound.Upper());
    }
    return text + ")";
}

std::string ValueText(const Variant& value) {
    if (value.IsObject()) return ObjectText(value.Object());
    if (value.IsArray()) return ArrayText(value.Array());
    std::string text;
    bag::AppendJsonValue(text, value);
    return text;
}

template <class T>
std::string ElementText(const T& element) {
    return ValueText(Variant(element));
}
std::string ElementText(VariantBool element) {
    return ValueText(Variant(element != VariantBool::False));
}

}  // namespace

DeepCompare::DeepCompare(RunContext& ctx, std::size_t limit)
    : m_ctx(ctx), m_track(ctx.TrackObjects()), m_limit(limit), m_full(limit == 0) {}

void DeepCompare::CompareRoots(ObjectRef& a, ObjectRef& b) {
    if (m_full) return;
    // The roots' differences stand at the path of the first root alone: its class name (the
    // second's when the first is Nothing).
    if (!a || !b) {
        if (!a && !b) return;
        std::string path;
        if (!a) ClassNameOf(b, path);
        AddRoot(DifferenceKind::MissingObject, a ? m_ctx.PathText() : std::move(path),
                ObjectText(a), ObjectText(b));
        return;
    }
    std::string ca, cb;
    const bool named = ClassNameOf(a, ca) && ClassNameOf(b, cb);
    if (named && ca != cb) {
        Add(DifferenceKind::Class, "object " + ca, "object " + cb);
        return;
    }
    if (!named || !IsInternal(ca)) {
        if (a != b) Add(DifferenceKind::Value, ObjectText(a), ObjectText(b));
        return;
    }
    if (m_track) Pair(a, b);
    CompareProperties(a, b, a);
}

void DeepCompare::CompareNested(ObjectRef& a, ObjectRef& b, ObjectRef& parent) {
    // The error that ends a deep walk leaves through here, not through a step.
    PassingWalkEnd([&] { CompareProperties(a, b, parent); });
}

void DeepCompare::CompareProperties(ObjectRef& a, ObjectRef& b, ObjectRef& parent) {
    auto level = m_ctx.EnterLevel();
    std::span<const MemberInfo> members;
    if (!RunStep([&] { members = reflect::GetMembers(reflect::GetInterfaceInfo(a)); })) {
        m_ctx.ReportFailedStep(a.get(), {}, "interface not readable");
        return;
    }
    // Two objects of one class: normally the very same interface, whose entries serve both.
    bool sameInterface = false;
    RunStep([&] {
        const std::span<const MemberInfo> own = reflect::GetMembers(reflect::GetInterfaceInfo(b));
        sameInterface = own.data() == members.data() && own.size() == members.size();
    });
    for (const MemberInfo& member : members) {
        if (m_full) return;
        // Only the get accessor: methods, lets and sets are skipped, each property seen once.
        if (reflect::GetInvokeKind(member) != InvokeKind::PropertyGet) continue;
        const std::string& name = reflect::GetMemberName(member);
        if (std::string_view(name) == "_Default") continue;
        // A property that cannot be read on either side is left uncompared, as a copy leaves it.
        Variant x;
        if (!RunStep([&] { x = reflect::GetPropertyValue(a, member); })) {
            m_ctx.ReportFailedStep(a.get(), name, "get failed");
            continue;
        }
        Variant y;
        if (!RunStep([&] {
                y = sameInterface ? reflect::GetPropertyValue(b, member)
                                  : reflect::GetPropertyValue(b, name);
            })) {
            m_ctx.ReportFailedStep(b.get(), name, "get failed");
            continue;
        }
        // Plain values of one type, most properties, need no level of the path.
        if (IsPlain(x) && x.Type() == y.Type()) {
            if (!SameScalar(x, y)) Add(DifferenceKind::Value, ValueText(x), ValueText(y), name);
            continue;
        }
        const PathScope named(m_ctx, name);
        CompareValues(x, y, a, parent, &name);
    }
}

void DeepCompare::CompareValues(Variant& x, Variant& y, ObjectRef& owner, ObjectRef& ownerParent,
                                const std::string* property) {
    if (x.IsObject() && y.IsObject()) {
        CompareSubobjects(x.Get<ObjectRef>(), y.Get<ObjectRef>(), owner, ownerParent, property);
    } else if (x.Type() != y.Type()) {
        Add(DifferenceKind::Type, ValueText(x), ValueText(y));
    } else if (x.IsArray()) {
        CompareArrays(x.Array(), y.Array(), owner, ownerParent);
    } else if (!SameScalar(x, y)) {
        Add(DifferenceKind::Value, ValueText(x), ValueText(y));
    }
}

void DeepCompare::CompareSubobjects(ObjectRef& x, ObjectRef& y, ObjectRef& owner,
                                    ObjectRef& ownerParent, const std::string* property) {
    if (m_full || !m_ctx.RecursionAllowed()) return;
    bool cancel = false;
    if (m_ctx.RaiseRecursionCheckEvent()) {
        const std::string& name = property != nullptr ? *property : m_ctx.ElementEventName();
        if (!RunStep([&] {
                m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), ownerParent, owner, name, cancel, 0);
            }))
            m_ctx.ReportFailedStepInArray(
                owner.get(), property != nullptr ? *property : m_ctx.ElementArrayProperty(),
                "RecursionCheck handler failed");
    }
    if (cancel) return;

    // The event comes first for every pair, as a copy raises it for every property that holds an
    // object. Then a pair met before is not compared again (another path to it, or a cycle
    // closing on both sides); an object met before with another partner is where the two
    // graphs' sharing differs.
    if (m_track && x && y) {
        const Object* const* partner = m_partnerInB.Find(IdentityKey(x.get()));
        if (partner != nullptr && *partner == y.get()) return;
        const Object* const* back = m_partnerInA.Find(IdentityKey(y.get()));
        if (partner != nullptr || back != nullptr) {
            Add(DifferenceKind::Sharing, ObjectText(x, partner != nullptr),
                ObjectText(y, back != nullptr));
            return;
        }
    }

    if (!x || !y) {
        if (x || y) Add(DifferenceKind::MissingObject, ObjectText(x), ObjectText(y));
        return;
    }
    std::string cx, cy;
    const bool named = ClassNameOf(x, cx) && ClassNameOf(y, cy);
    if (named && cx != cy) {
        Add(DifferenceKind::Class, "object " + cx, "object " + cy);
        return;
    }
    if (!named || !IsInternal(cx)) {
        // Another server's object: a copy keeps the very object, so it is compared by identity.
        if (x != y) Add(DifferenceKind::Value, ObjectText(x), ObjectText(y));
        return;
    }
    if (m_track) Pair(x, y);
    CompareNested(x, y, owner);
}

void DeepCompare::CompareArrays(SafeArray& x, SafeArray& y, ObjectRef& owner,
                                ObjectRef& ownerParent) {
    if (m_full) return;
    auto level = m_ctx.EnterArrayLevel();
    // Other bounds are one difference: matching elements by their indices would report every
    // element after one that was inserted or removed.
    if (!std::ranges::equal(x.Bounds(), y.Bounds())) {
        Add(DifferenceKind::ArrayBounds, ArrayText(x), ArrayText(y));
        return;
    }
    switch (x.ElementType()) {
        case vt::Integer:
            return CompareElements<std::int16_t>(x, y);
        case vt::Long:
            return CompareElements<std::int32_t>(x, y);
        case vt::Single:
            return CompareElements<float>(x, y);
        case vt::Double:
            return CompareElements<double>(x, y);
        case vt::Currency:
            return CompareElements<Currency>(x, y);
        case vt::Date:
            return CompareElements<Date>(x, y);
        case vt::String:
            return CompareElements<std::string>(x, y);
        case vt::Error:
            return CompareElements<ErrorValue>(x, y);
        case vt::Boolean:
            return CompareElements<VariantBool>(x, y);
        case vt::Decimal:
            return CompareElements<Decimal>(x, y);
        case vt::Byte:
            return CompareElements<std::uint8_t>(x, y);
        case vt::Object:
            return CompareObjectElements(x, y, owner, ownerParent);
        case vt::Variant:
            return CompareVariantElements(x, y, owner, ownerParent);
        default:
            return;
    }
}

template <class T>
void DeepCompare::CompareElements(const SafeArray& x, const SafeArray& y) {
    const std::span<const T> ex = x.Elements<T>();
    const std::span<const T> ey = y.Elements<T>();
    for (std::size_t i = 0; i < ex.size() && !m_full; ++i) {
        if (Same(ex[i], ey[i])) continue;
        const std::string key = ElementKeyAt(x.Bounds(), i);
        const PathScope element(m_ctx, key, true);
        Add(DifferenceKind::Value, ElementText(ex[i]), ElementText(ey[i]));
    }
}

void DeepCompare::CompareObjectElements(SafeArray& x, SafeArray& y, ObjectRef& owner,
                                        ObjectRef& ownerParent) {
    // Each pair of elements takes the steps of a pair of object properties, the element named
    // in the event ("Layers(3)"). Without recursion no pair is compared (and no event raised
    // that could allow it again).
    if (!m_ctx.RecursionAllowed()) return;
    const std::span<ObjectRef> ex = x.Elements<ObjectRef>();
    const std::span<ObjectRef> ey = y.Elements<ObjectRef>();
    for (std::size_t i = 0; i < ex.size() && !m_full; ++i) {
        const std::string key = ElementKeyAt(x.Bounds(), i);
        const PathScope element(m_ctx, key, true);
        CompareSubobjects(ex[i], ey[i], owner, ownerParent, nullptr);
    }
}

void DeepCompare::CompareVariantElements(SafeArray& x, SafeArray& y, ObjectRef& owner,
                                         ObjectRef& ownerParent) {
    const std::span<Variant> ex = x.Elements<Variant>();
    const std::span<Variant> ey = y.Elements<Variant>();
    for (std::size_t i = 0; i < ex.size() && !m_full; ++i) {
        if (IsPlain(ex[i]) && ex[i].Type() == ey[i].Type() && SameScalar(ex[i], ey[i])) continue;
        const std::string key = ElementKeyAt(x.Bounds(), i);
        const PathScope element(m_ctx, key, true);
        CompareValues(ex[i], ey[i], owner, ownerParent, nullptr);
    }
}

bool DeepCompare::IsInternal(const std::string& className) {
    // A handler may name another server mid-walk; the classes known are then asked again.
    const std::string& server = m_ctx.ObjectServerName();
    if (!IsSameShortText(server, m_classesOf)) {
        m_classes.clear();
        m_classesOf = server;
    }
    for (const auto& [name, internal] : m_classes)
        if (IsSameShortText(name, className)) return internal;
    const bool internal = reflect::CheckClassByName(server, className) == status::Ok;
    m_classes.emplace_back(className, internal);
    return internal;
}

bool DeepCompare::ClassNameOf(const ObjectRef& object, std::string& name) {
    return RunStep([&] { name = object->ClassName(); });
}

void DeepCompare::Pair(const ObjectRef& x, const ObjectRef& y) {
    m_held.push_back(x);
    m_held.push_back(y);
    m_partnerInB.Insert(IdentityKey(x.get()), y.get());
    m_partnerInA.Insert(IdentityKey(y.get()), x.get());
}

void DeepCompare::Add(DifferenceKind kind, std::string a, std::string b,
                      std::string_view property) {
    m_differences.push_back(Difference{m_ctx.PathText(property), kind, std::move(a), std::move(b)});
    if (m_differences.size() >= m_limit) m_full = true;
}

void DeepCompare::AddRoot(DifferenceKind kind, std::string path, std::string a, std::string b) {
    m_differences.push_back(Difference{std::move(path), kind, std::move(a), std::move(b)});
    if (m_differences.size() >= m_limit) m_full = true;
}

}  // namespace replicor
