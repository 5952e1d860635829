#include "copy/deep_copy.hpp"

#include <utility>  // std::move

#include "control/run_context.hpp"
#include "platform/deep_stack.hpp"
#include "reflect/reflection.hpp"
#include "replicor/control.hpp"

namespace replicor {

// Every step below runs under RunStep: a failing step is abandoned and the walk goes on with
// the next one. Only error 28 passes, so that a runaway walk ends.
//
// The walk recurses once per object level, so the frames on that path (CopyProperties and
// CopyObjectProperty) hold only references and a few handles; the value path, with its
// Variant, is kept out of line.

void DeepCopy::CopyProperties(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                              ProcessingStatus& status) {
    auto level = m_ctx.EnterLevel();
    status = status::Ok;
    const TypeInfo* info = nullptr;
    if (!RunStep([&] { info = &reflect::GetInterfaceInfo(source); })) return;
    for (const MemberInfo& member : reflect::GetMembers(*info)) {
        // Only the get accessor: methods, lets and sets are skipped, each property seen once.
        if (reflect::GetInvokeKind(member) != InvokeKind::PropertyGet) continue;
        if (reflect::GetMemberName(member) == "_Default") continue;
        if (reflect::IsObjectProperty(source, member)) {
            CopyObjectProperty(source, target, parent, member, status);
        } else {
            CopyValueProperty(source, target, member);
        }
    }
}

[[gnu::noinline]] void DeepCopy::CopyValueProperty(ObjectRef& source, ObjectRef& target,
                                                   const MemberInfo& getter) {
    Variant value;
    // A value that cannot be read leaves the target's property as the new instance has it.
    if (!RunStep([&] { value = reflect::GetPropertyValue(source, getter); })) return;
    bool ok = false;
    RunStep([&] {
        reflect::SetPropertyValue(target, reflect::GetMemberName(getter), std::move(value),
                                  InvokeKind::PropertyLet, ok);
    });
}

void DeepCopy::CopyObjectProperty(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                                  const MemberInfo& getter, ProcessingStatus& status) {
    if (!m_ctx.RecursionAllowed()) return;
    const std::string& name = reflect::GetMemberName(getter);

    ObjectRef subobject;
    // The getter answered a moment ago; if it fails now there is nothing sound to copy.
    if (!RunStep([&] { subobject = reflect::GetPropertyValue(source, getter).Object(); })) return;

    bool cancel = false;
    if (m_ctx.RaiseRecursionCheckEvent()) {
        RunStep([&] {
            m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), parent, source, name, cancel, 0);
        });
    }
    if (cancel) return;

    bool ok = false;
    if (!subobject) {
        RunStep([&] {
            reflect::SetPropertyValue(target, name, Variant(ObjectRef()), InvokeKind::PropertySet,
                                      ok);
        });
        return;
    }

    ObjectRef instance;
    ProcessingStatus created = status::ClassProblem;
    m_ctx.CreateObjectLike(subobject, created, instance);

    if (created == status::Ok) {
        // Depth first: the subobject is filled before it is assigned.
        ProcessingStatus inner = status::Ok;
        CopyProperties(subobject, instance, source, inner);
        if (inner != status::Ok) status = inner;
        RunStep([&] {
            reflect::SetPropertyValue(target, name, Variant(std::move(instance)),
                                      InvokeKind::PropertySet, ok);
        });
        return;
    }

    if (m_ctx.ProblemsNotification() == OnSubobjectProblem) {
        status = created;
        bool problemCancel = true;
        RunStep([&] {
            m_ctx.RaiseRecursionCheck(m_ctx.RootObject(), parent, source, name, problemCancel,
                                      static_cast<std::int16_t>(created));
        });
    }
    if (m_ctx.SetExternalReferences()) {
        RunStep([&] {
            reflect::SetPropertyValue(target, name, Variant(subobject), InvokeKind::PropertySet,
                                      ok);
        });
    }
}

}  // namespace replicor
