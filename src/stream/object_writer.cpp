#include "stream/object_writer.hpp"

#include <string_view>  // member names
#include <utility>      // std::move

#include "reflect/reflection.hpp"
#include "stream/envelope.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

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
    if (!reflect::IsObjectProperty(object, getter)) {
        WritePlainValue(object, getter, stream);
        return;
    }
    if (!m_context.RecursionAllowed()) return;

    // Only what the nested walk needs lives in this frame, which recurs once per level.
    ObjectRef subobject;
    if (!GetSubobject(object, getter, subobject)) return;
    const std::string& name = reflect::GetMemberName(getter);
    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent()) RaiseRecursionCheck(parent, object, name, cancel, 0);
    if (cancel) return;
    if (subobject != nullptr && !IsClassAvailable(subobject)) {
        if (m_context.ProblemsNotification() == OnSubobjectProblem) {
            status = status::ClassProblem;
            bool problemCancel = true;
            RaiseRecursionCheck(parent, object, name, problemCancel,
                                static_cast<std::int16_t>(status::ClassProblem));
        }
        return;
    }

    RunStep([&] {
        WriteNestedEntry(stream, name, [&](bag::BagWriter& nested) {
            WriteObjectStream(subobject, object, childStatus, nested);
        });
    });
    if (childStatus != status::Ok) status = childStatus;
}

void ObjectWriter::WritePlainValue(const ObjectRef& object, const MemberInfo& getter,
                                   bag::BagWriter& stream) {
    // A getter that fails leaves its property out: nothing stale is ever stored under a name.
    Variant value;
    if (!RunStep([&] { value = reflect::GetPropertyValue(object, getter); })) return;
    const std::string& name = reflect::GetMemberName(getter);
    RunStep([&] {
        if (value.IsArray())
            m_arrays.WriteArrayProperty(stream, name, value);
        else
            stream.WriteProperty(name, value);
    });
}

bool ObjectWriter::GetSubobject(const ObjectRef& object, const MemberInfo& getter,
                                ObjectRef& subobject) {
    // A getter that fails now, or no longer gives an object, leaves its property out.
    return RunStep([&] {
        Variant value = reflect::GetPropertyValue(object, getter);
        subobject = std::move(value.Get<ObjectRef>());
    });
}

bool ObjectWriter::IsClassAvailable(const ObjectRef& subobject) {
    // A class whose name cannot even be told cannot be made by the server either.
    ProcessingStatus check = status::ClassProblem;
    RunStep([&] {
        check = reflect::CheckClassByName(m_context.ObjectServerName(), subobject->ClassName());
    });
    return check == status::Ok;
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
