#include "stream/object_writer.hpp"

#include <climits>      // INT32_MAX
#include <string_view>  // member names
#include <utility>      // std::move, std::exchange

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
      m_track(context.TrackObjects()),
      m_objectDescriptor(
          EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject, false)),
      m_nothingDescriptor(
          EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject, true)) {
    m_arrays.SetElementObjects(this);
}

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
    if (m_track) Number(object, stream);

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
        WritePlainValue(object, parent, getter, status, stream);
        return;
    }
    if (!m_context.RecursionAllowed()) return;

    // Only what the nested walk needs lives in this frame, which recurs once per level.
    ObjectRef subobject;
    if (!GetSubobject(object, getter, subobject)) return;
    const std::string& name = reflect::GetMemberName(getter);
    // The event comes for every property that holds an object, tracked or not, so that a
    // handler's veto by name holds on every path.
    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent()) RaiseRecursionCheck(parent, object, name, cancel, 0);
    if (cancel) return;
    // An object written already, by another path or higher up (a cycle), is not walked again.
    if (m_track && subobject != nullptr)
        if (const std::int32_t number = WrittenNumber(subobject); number != 0) {
            WriteReference(stream, name, number, object.get());
            return;
        }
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

void ObjectWriter::NoteClassProblem(const ObjectRef& object, std::string_view name,
                                    const ObjectRef& subobject, bool inArray) {
    std::string className;
    RunStep([&] { className = subobject->ClassName(); });
    m_context.NoteClassProblem(object.get(), name, className, inArray);
}

void ObjectWriter::WritePlainValue(ObjectRef& object, ObjectRef& parent, const MemberInfo& getter,
                                   ProcessingStatus& status, bag::BagWriter& stream) {
    // A getter that fails leaves its property out: nothing stale is ever stored under a name.
    Variant value;
    const std::string& name = reflect::GetMemberName(getter);
    if (!RunStep([&] { value = reflect::GetPropertyValue(object, getter); })) {
        m_context.ReportFailedStep(object.get(), name, "get failed");
        return;
    }
    if (value.IsArray()) {
        // Elements' objects are written under this object; an element's own arrays set these
        // again, so they are put back afterwards.
        ObjectRef* const owner = std::exchange(m_arrayOwner, &object);
        ObjectRef* const ownerParent = std::exchange(m_arrayOwnerParent, &parent);
        ProcessingStatus* const ownerStatus = std::exchange(m_arrayStatus, &status);
        if (!RunStep([&] { m_arrays.WriteArrayProperty(stream, name, value, object.get()); }))
            m_context.ReportFailedStep(object.get(), name, "array not written");
        m_arrayOwner = owner;
        m_arrayOwnerParent = ownerParent;
        m_arrayStatus = ownerStatus;
        return;
    }
    if (!RunStep([&] { stream.WriteProperty(name, value); }))
        m_context.ReportFailedStep(object.get(), name, "value not stored");
}

void ObjectWriter::WriteElementObject(bag::BagWriter& elements, std::string_view key,
                                      const ObjectRef& element) {
    // The same steps as an object property, the element named in the event ("Layers(3)").
    if (!m_context.RecursionAllowed()) return;
    ObjectRef subobject = element;
    ObjectRef& owner = *m_arrayOwner;
    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent())
        RaiseRecursionCheck(*m_arrayOwnerParent, owner, m_context.ElementEventName(), cancel, 0);
    if (cancel) return;
    if (m_track && subobject != nullptr)
        if (const std::int32_t number = WrittenNumber(subobject); number != 0) {
            WriteReference(elements, key, number, owner.get());
            return;
        }
    if (subobject != nullptr && !IsClassAvailable(subobject)) {
        NoteClassProblem(owner, m_context.ElementArrayProperty(), subobject, true);
        if (m_context.ProblemsNotification() == OnSubobjectProblem) {
            *m_arrayStatus = status::ClassProblem;
            bool problemCancel = true;
            RaiseRecursionCheck(*m_arrayOwnerParent, owner, m_context.ElementEventName(),
                                problemCancel, static_cast<std::int16_t>(status::ClassProblem));
        }
        return;
    }
    ProcessingStatus childStatus = status::Ok;
    WriteNestedEntry(elements, key, [&](bag::BagWriter& nested) {
        WriteObjectStream(subobject, owner, childStatus, nested);
    });
    if (childStatus != status::Ok) *m_arrayStatus = childStatus;
}

std::int32_t ObjectWriter::WrittenNumber(const ObjectRef& object) noexcept {
    const std::int32_t* number = m_numbers.Find(IdentityKey(object.get()));
    return number != nullptr ? *number : 0;
}

void ObjectWriter::Number(const ObjectRef& object, bag::BagWriter& stream) {
    // Numbered before its properties are written, so that a cycle back to it finds it.
    if (m_written.size() >= static_cast<std::size_t>(INT32_MAX)) return;
    m_written.push_back(object);
    const auto number = static_cast<std::int32_t>(m_written.size());
    m_numbers.Insert(IdentityKey(object.get()), number);
    if (!RunStep([&] { stream.WriteLong(ObjectIdKey, number); }))
        m_context.ReportFailedStep(object.get(), {}, "object number not written");
}

void ObjectWriter::WriteReference(bag::BagWriter& stream, std::string_view key, std::int32_t number,
                                  const Object* owner) {
    static const std::int32_t descriptor =
        EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindReference, false);
    if (!RunStep([&] {
            WriteNestedEntry(stream, key, [&](bag::BagWriter& nested) {
                nested.WriteLong(StreamDescriptorKey, descriptor);
                nested.WriteLong(ReferenceKey, number);
            });
        }))
        m_context.ReportFailedStep(owner, key, "reference not written");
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
