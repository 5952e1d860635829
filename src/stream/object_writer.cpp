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
    const bool isNothing = object == nullptr;
    ProcessingStatus childStatus = status::Ok;

    RunStep([&] {
        stream.WriteLong(StreamDescriptorKey, isNothing ? m_nothingDescriptor : m_objectDescriptor);
    });
    // A Nothing is no object level: the reader and the copy walker do not enter one for it.
    if (isNothing) return;
    DepthGuard level = m_context.EnterLevel();
    if (!RunStep([&] { stream.WriteString(ObjectTypeKey, object->ClassName()); }))
        m_context.ReportFailedStep(object.get(), {}, "class name not written");

    const TypeInfo* info = nullptr;
    RunStep([&] { info = &reflect::GetInterfaceInfo(object); });
    if (info == nullptr) {
        m_context.ReportFailedStep(object.get(), {}, "interface not readable");
        return;
    }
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
        NoteClassProblem(object, name, subobject);
        if (m_context.ProblemsNotification() == OnSubobjectProblem) {
            status = status::ClassProblem;
            bool problemCancel = true;
            RaiseRecursionCheck(parent, object, name, problemCancel,
                                static_cast<std::int16_t>(status::ClassProblem));
        }
        return;
    }

    const PathScope named(m_context, name);
    if (!RunStep([&] {
            WriteNestedEntry(stream, name, [&](bag::BagWriter& nested) {
                WriteObjectStream(subobject, object, childStatus, nested);
            });
        }))
        ReportNestedFailure(object, name);
    if (childStatus != status::Ok) status = childStatus;
}

void ObjectWriter::ReportNestedFailure(const ObjectRef& object, const std::string& name) {
    m_context.ReportFailedStep(object.get(), name, "nested Stream not written");
}

void ObjectWriter::NoteClassProblem(const ObjectRef& object, const std::string& name,
                                    const ObjectRef& subobject) {
    std::string className;
    RunStep([&] { className = subobject->ClassName(); });
    m_context.NoteClassProblem(object.get(), name, className);
}

void ObjectWriter::WritePlainValue(const ObjectRef& object, const MemberInfo& getter,
                                   bag::BagWriter& stream) {
    // A getter that fails leaves its property out: nothing stale is ever stored under a name.
    Variant value;
    const std::string& name = reflect::GetMemberName(getter);
    if (!RunStep([&] { value = reflect::GetPropertyValue(object, getter); })) {
        m_context.ReportFailedStep(object.get(), name, "get failed");
        return;
    }
    if (value.IsArray()) {
        if (!RunStep([&] { m_arrays.WriteArrayProperty(stream, name, value, object.get()); }))
            m_context.ReportFailedStep(object.get(), name, "array not written");
        return;
    }
    if (!RunStep([&] { stream.WriteProperty(name, value); }))
        m_context.ReportFailedStep(object.get(), name, "value not stored");
}

bool ObjectWriter::GetSubobject(const ObjectRef& object, const MemberInfo& getter,
                                ObjectRef& subobject) {
    // A getter that fails now, or no longer gives an object, leaves its property out.
    if (RunStep([&] {
            Variant value = reflect::GetPropertyValue(object, getter);
            subobject = std::move(value.Get<ObjectRef>());
        }))
        return true;
    m_context.ReportFailedStep(object.get(), reflect::GetMemberName(getter), "get failed");
    return false;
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
    if (!RunStep([&] {
            m_context.RaiseRecursionCheck(m_context.RootObject(), parent, current, property, cancel,
                                          errorStatus);
        }))
        m_context.ReportFailedStep(current.get(), property, "RecursionCheck handler failed");
}

}  // namespace replicor::stream
