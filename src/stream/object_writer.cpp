#include "stream/object_writer.hpp"

#include <string_view>  // member names
#include <utility>      // std::move

#include "control/run_context.hpp"
#include "platform/deep_stack.hpp"
#include "reflect/reflection.hpp"
#include "stream/envelope.hpp"

namespace replicor::stream {
namespace {

constexpr std::string_view DefaultMemberName = "_Default";

}  // namespace

ObjectWriter::ObjectWriter(RunContext& context)
    : m_context(context),
      m_arrays(context),
      m_objectDescriptor(
          EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject, false)),
      m_nothingDescriptor(
          EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject, true)) {}

void ObjectWriter::WriteObjectStream(ObjectRef& object, ObjectRef& parent, ProcessingStatus& status,
                                     bag::BagWriter& stream) {
    DepthGuard level = m_context.EnterLevel();
    const bool isNothing = object == nullptr;
    ProcessingStatus childStatus = status::Ok;

    RunStep([&] {
        stream.WriteLong(StreamDescriptorKey, isNothing ? m_nothingDescriptor : m_objectDescriptor);
    });
    if (isNothing) return;
    RunStep([&] { stream.WriteString(ObjectTypeKey, object->ClassName()); });

    const TypeInfo* info = nullptr;
    RunStep([&] { info = &reflect::GetInterfaceInfo(object); });
    if (info == nullptr) return;
    for (const MemberInfo& member : reflect::GetMembers(*info)) {
        if (reflect::GetInvokeKind(member) != InvokeKind::PropertyGet) continue;
        if (reflect::GetMemberName(member) == DefaultMemberName) continue;
        WriteMember(object, parent, member, status, childStatus, stream);
    }
}

void ObjectWriter::WriteMember(ObjectRef& object, ObjectRef& parent, const MemberInfo& getter,
                               ProcessingStatus& status, ProcessingStatus& childStatus,
                               bag::BagWriter& stream) {
    const std::string& name = reflect::GetMemberName(getter);

    // A getter that fails leaves its property out: nothing stale is ever stored under a name.
    if (!reflect::IsObjectProperty(object, getter)) {
        Variant value;
        if (!RunStep([&] { value = reflect::GetPropertyValue(object, getter); })) return;
        RunStep([&] {
            if (value.IsArray())
                m_arrays.WriteArrayProperty(stream, name, value);
            else
                stream.WriteProperty(name, value);
        });
        return;
    }

    if (!m_context.RecursionAllowed()) return;
    ObjectRef subobject;
    if (!RunStep([&] {
            Variant value = reflect::GetPropertyValue(object, getter);
            subobject = std::move(value.Get<ObjectRef>());
        }))
        return;

    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent()) RaiseRecursionCheck(parent, object, name, cancel, 0);
    if (cancel) return;

    if (subobject != nullptr) {
        // A class whose name cannot even be told cannot be made by the server either.
        ProcessingStatus check = status::ClassProblem;
        RunStep([&] {
            check = reflect::CheckClassByName(m_context.ObjectServerName(), subobject->ClassName());
        });
        if (check != status::Ok) {
            if (m_context.ProblemsNotification() == OnSubobjectProblem) {
                status = status::ClassProblem;
                bool problemCancel = true;
                RaiseRecursionCheck(parent, object, name, problemCancel,
                                    static_cast<std::int16_t>(status::ClassProblem));
            }
            return;
        }
    }

    RunStep([&] {
        WriteNestedEntry(stream, name, [&](bag::BagWriter& nested) {
            WriteObjectStream(subobject, object, childStatus, nested);
        });
    });
    if (childStatus != status::Ok) status = childStatus;
}

void ObjectWriter::RaiseRecursionCheck(ObjectRef& parent, ObjectRef& current,
                                       const std::string& property, bool& cancel,
                                       std::int16_t errorStatus) {
    // A handler's own error is passed over like any failed step.
    RunStep([&] {
        m_context.RaiseRecursionCheck(m_context.RootObject(), parent, current, property, cancel,
                                      errorStatus);
    });
}

}  // namespace replicor::stream
