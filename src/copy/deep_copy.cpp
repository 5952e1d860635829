#include "copy/deep_copy.hpp"

#include <string>       // element keys
#include <string_view>  // member names
#include <utility>      // std::move, std::exchange

#include "reflect/reflection.hpp"
#include "replicor/control.hpp"
#include "values/short_text.hpp"
#include "walk/deep_stack.hpp"
#include "walk/path_text.hpp"
#include "walk/run_context.hpp"

namespace replicor {

// Every step below runs under RunStep: a failing step is abandoned and the walk goes on with
// the next one. Only error 28 passes, so that a runaway walk ends.
//
// The walk recurses once per object level, so the frames on that path (CopyProperties and
// CopyObjectProperty) hold only references and a few handles; the value path, with its
// Variant, is kept out of line.

DeepCopy::DeepCopy(RunContext& ctx) : m_ctx(ctx), m_track(ctx.TrackObjects()) {}

void DeepCopy::CopyRoot(ObjectRef& source, ObjectRef& target, ProcessingStatus& status) {
    if (m_track) Remember(source, target);
    CopyProperties(source, target, source, status);
}

void DeepCopy::CopyNested(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                          ProcessingStatus& status) {
    // The error that ends a deep walk leaves through here, not through a step.
    PassingWalkEnd([&] { CopyProperties(source, target, parent, status); });
}

void DeepCopy::Remember(const ObjectRef& source, const ObjectRef& copy) {
    m_sources.push_back(source);
    m_copies.Insert(IdentityKey(source.get()), copy);
}

void DeepCopy::CopyProperties(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                              ProcessingStatus& status) {
    auto level = m_ctx.EnterLevel();
    status = status::Ok;
    std::span<const MemberInfo> members;
    if (!RunStep([&] { members = reflect::GetMembers(reflect::GetInterfaceInfo(source)); })) {
        m_ctx.ReportFailedStep(source.get(), {}, "interface not readable");
        return;
    }
    // The target is a new instance of the source's class: normally the very same interface.
    std::span<const MemberInfo> shared;
    RunStep([&] {
        const std::span<const MemberInfo> own =
            reflect::GetMembers(reflect::GetInterfaceInfo(target));
        if (own.data() == members.data() && own.size() == members.size()) shared = members;
    });
    for (const MemberInfo& member : members) {
        // Only the get accessor: methods, lets and sets are skipped, each property seen once.
        if (reflect::GetInvokeKind(member) != InvokeKind::PropertyGet) continue;
        if (std::string_view(reflect::GetMemberName(member)) == "_Default") continue;
        const Property property{member, shared};
        if (reflect::IsObjectProperty(source, member)) {
            CopyObjectProperty(source, target, parent, property, status);
        } else {
            CopyValueProperty(source, target, parent, property, status);
        }
    }
}

[[gnu::noinline]] void DeepCopy::CopyValueProperty(ObjectRef& source, ObjectRef& target,
                                                   ObjectRef& parent, const Property& property,
                                                   ProcessingStatus& status) {
    Variant value;
    // A value that cannot be read leaves the target's property as the new instance has it.
    if (!RunStep([&] { value = reflect::GetPropertyValue(source, property.getter); })) {
        m_ctx.ReportFailedStep(source.get(), reflect::GetMemberName(property.getter), "get failed");
        return;
    }
    if (value.IsArray() && m_track &&
        (value.Array().ElementType() == vt::Variant || value.Array().ElementType() == vt::Object)) {
        const PathScope named(m_ctx, reflect::GetMemberName(property.getter));
        CopyArrayObjects(value.Array(), source, parent, status);
    } else if (value.IsArray() && value.Array().ElementType() == vt::Variant) {
        // Arrays nest only through Variant elements; their depth counts as in the Stream engines.
        const PathScope named(m_ctx, reflect::GetMemberName(property.getter));
        CheckArrayNesting(value.Array());
    }
    Assign(target, property, InvokeKind::PropertyLet, std::move(value));
}

void DeepCopy::CopyObjectProperty(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                                  const Property& property, ProcessingStatus& status) {
    if (!m_ctx.RecursionAllowed()) return;
    const std::string& name = reflect::GetMemberName(property.getter);

    ObjectRef subobject;
    // The getter answered a moment ago; if it fails now there is nothing sound to copy.
    if (!RunStep(
            [&] { subobject = reflect::GetPropertyValue(source, property.getter).Object(); })) {
        m_ctx.ReportFailedStep(source.get(), name, "get failed");
        return;
    }
    // The event comes for every property that holds an object, tracked or not, so that a
    // handler's veto by name holds on every path.
    bool cancel = false;
    if (m_ctx.RaiseRecursionCheckEvent()) {
        if (!RunStep([&] {
                m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), parent, source, name, cancel, 0);
            }))
            m_ctx.ReportFailedStep(source.get(), name, "RecursionCheck handler failed");
    }
    if (cancel) return;

    if (!subobject) {
        Assign(target, property, InvokeKind::PropertySet, Variant(ObjectRef()));
        return;
    }
    // An object copied already, by another path or as an object still being filled higher up
    // (a cycle), is linked to its copy and not walked again.
    if (m_track)
        if (ObjectRef* copy = CopyOf(subobject)) {
            Assign(target, property, InvokeKind::PropertySet, Variant(*copy));
            return;
        }

    ObjectRef instance;
    ProcessingStatus created = status::ClassProblem;
    reflect::CreateObjectLike(m_ctx.ObjectServerName(), subobject, created, instance);

    if (created == status::Ok) {
        if (m_track) Remember(subobject, instance);
        // Depth first: the subobject is filled before it is assigned.
        ProcessingStatus inner = status::Ok;
        {
            const PathScope named(m_ctx, name);
            CopyNested(subobject, instance, source, inner);
        }
        if (inner != status::Ok) status = inner;
        Assign(target, property, InvokeKind::PropertySet, Variant(std::move(instance)));
        return;
    }

    NoteClassProblem(source, name, subobject);
    if (m_ctx.ProblemsNotification() == OnSubobjectProblem) {
        status = created;
        bool problemCancel = true;
        if (!RunStep([&] {
                m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), parent, source, name, problemCancel,
                                          static_cast<std::int16_t>(created));
            }))
            m_ctx.ReportFailedStep(source.get(), name, "RecursionCheck handler failed");
    }
    if (m_ctx.SetExternalReferences()) {
        Assign(target, property, InvokeKind::PropertySet, Variant(subobject));
    }
}

void DeepCopy::Assign(ObjectRef& target, const Property& property, InvokeKind kind,
                      Variant&& value) {
    const std::string& name = reflect::GetMemberName(property.getter);
    // A property's accessors are declared together, so its let or set entry follows the get.
    const MemberInfo* assigner = nullptr;
    if (!property.shared.empty()) {
        const MemberInfo* const end = property.shared.data() + property.shared.size();
        for (const MemberInfo* m = &property.getter + 1; m != end && m <= &property.getter + 2;
             ++m) {
            if (reflect::GetInvokeKind(*m) == kind &&
                IsSameShortText(reflect::GetMemberName(*m), name)) {
                assigner = m;
                break;
            }
        }
    }
    bool ok = false;
    RunStep([&] {
        if (assigner != nullptr) {
            reflect::SetPropertyValue(target, *assigner, std::move(value), ok);
        } else {
            reflect::SetPropertyValue(target, name, std::move(value), kind, ok);
        }
    });
    if (!ok)
        m_ctx.ReportFailedStep(target.get(), name,
                               kind == InvokeKind::PropertySet ? "set failed" : "let failed");
}

void DeepCopy::NoteClassProblem(const ObjectRef& source, std::string_view property,
                                const ObjectRef& subobject, bool inArray) {
    std::string className;
    RunStep([&] { className = subobject->ClassName(); });
    m_ctx.NoteClassProblem(source.get(), property, className, inArray);
}

void DeepCopy::CopyArrayObjects(SafeArray& array, ObjectRef& owner, ObjectRef& ownerParent,
                                ProcessingStatus& status) {
    auto level = m_ctx.EnterArrayLevel();
    if (array.ElementType() == vt::Object) {
        const std::span<ObjectRef> elements = array.Elements<ObjectRef>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::string key = ElementKeyAt(array.Bounds(), i);
            const PathScope named(m_ctx, key, true);
            CopyElementObject(elements[i], owner, ownerParent, status);
        }
        return;
    }
    if (array.ElementType() != vt::Variant) return;
    const std::span<Variant> elements = array.Elements<Variant>();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Variant& element = elements[i];
        if (!element.IsObject() && !element.IsArray()) continue;
        const std::string key = ElementKeyAt(array.Bounds(), i);
        const PathScope named(m_ctx, key, true);
        if (element.IsArray()) {
            CopyArrayObjects(element.Array(), owner, ownerParent, status);
            continue;
        }
        ObjectRef object = std::move(element.Get<ObjectRef>());
        // An element whose object is left out is as a new Variant element is: Empty.
        if (CopyElementObject(object, owner, ownerParent, status))
            element = Variant(std::move(object));
        else
            element = Variant();
    }
}

bool DeepCopy::CopyElementObject(ObjectRef& element, ObjectRef& owner, ObjectRef& ownerParent,
                                 ProcessingStatus& status) {
    // The same steps as an object property, the element named in the event ("Layers(3)").
    ObjectRef source = std::exchange(element, nullptr);
    if (!m_ctx.RecursionAllowed()) return false;
    bool cancel = false;
    if (m_ctx.RaiseRecursionCheckEvent()) {
        if (!RunStep([&] {
                m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), ownerParent, owner,
                                          m_ctx.ElementEventName(), cancel, 0);
            }))
            m_ctx.ReportFailedStepInArray(owner.get(), m_ctx.ElementArrayProperty(),
                                          "RecursionCheck handler failed");
    }
    if (cancel) return false;
    if (source == nullptr) return true;
    if (ObjectRef* copy = CopyOf(source)) {
        element = *copy;
        return true;
    }

    ObjectRef instance;
    ProcessingStatus created = status::ClassProblem;
    reflect::CreateObjectLike(m_ctx.ObjectServerName(), source, created, instance);
    if (created == status::Ok) {
        Remember(source, instance);
        ProcessingStatus inner = status::Ok;
        CopyNested(source, instance, owner, inner);
        if (inner != status::Ok) status = inner;
        element = std::move(instance);
        return true;
    }
    NoteClassProblem(owner, m_ctx.ElementArrayProperty(), source, true);
    if (m_ctx.ProblemsNotification() == OnSubobjectProblem) {
        status = created;
        bool problemCancel = true;
        if (!RunStep([&] {
                m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), ownerParent, owner,
                                          m_ctx.ElementEventName(), problemCancel,
                                          static_cast<std::int16_t>(created));
            }))
            m_ctx.ReportFailedStepInArray(owner.get(), m_ctx.ElementArrayProperty(),
                                          "RecursionCheck handler failed");
    }
    if (!m_ctx.SetExternalReferences()) return false;
    element = std::move(source);
    return true;
}

void DeepCopy::CheckArrayNesting(const SafeArray& array) {
    auto level = m_ctx.EnterArrayLevel();
    if (array.ElementType() != vt::Variant) return;
    const std::span<const Variant> elements = array.Elements<Variant>();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].IsArray()) continue;
        const std::string key = ElementKeyAt(array.Bounds(), i);
        const PathScope named(m_ctx, key, true);
        CheckArrayNesting(elements[i].Array());
    }
}

}  // namespace replicor
