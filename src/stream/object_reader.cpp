#include "stream/object_reader.hpp"

#include <optional>  // the loaded bag
#include <utility>   // std::move

#include "control/run_context.hpp"
#include "platform/deep_stack.hpp"
#include "reflect/reflection.hpp"
#include "stream/envelope.hpp"

namespace replicor::stream {

void ObjectReader::ReadObjectStream(std::span<const std::uint8_t> stream, ObjectRef& target,
                                    ObjectRef& parent, bool isRoot, ProcessingStatus& status) {
    std::optional<bag::BagReader> bag = bag::BagReader::TryLoad(stream);
    ReadObjectRun(bag, target, parent, isRoot, status);
}

void ObjectReader::ReadObjectRun(std::optional<bag::BagReader>& bag, ObjectRef& target,
                                 ObjectRef& parent, bool isRoot, ProcessingStatus& status) {
    DepthGuard level = m_context.EnterLevel();
    ProcessingStatus runStatus = status::Ok;

    const std::int16_t kind = bag ? GetStreamKind(*bag) : std::int16_t{0};
    if (kind == 0) {
        status = status::NotAStream;
        return;
    }
    if (kind != StreamKindObject) {
        status = status::Ok;
        return;
    }

    ProcessingStatus created = status::Ok;
    RunStep([&] {
        ObjectRef instance;
        reflect::CreateObjectByClassName(m_context.ObjectServerName(), ReadObjectTypeName(*bag),
                                         created, instance);
        target = std::move(instance);
    });
    if (created != status::Ok) {
        status = created;
        if (m_context.RaiseRecursionCheckEvent()) {
            bool cancel = true;
            RunStep([&] {
                RaiseRecursionCheck(parent, target, {}, cancel, static_cast<std::int16_t>(created));
            });
        }
        return;
    }

    if (isRoot) {
        m_context.RootObject() = target;
        parent = target;
    }

    int formatVersion = 0;
    RunStep([&] {
        if (const std::optional<std::int32_t> d = ReadDescriptor(*bag))
            formatVersion = DecodeStreamDescriptor(*d).FormatVersion;
    });

    // Held so that the member list stays valid whatever a handler does to `target`.
    const ObjectRef described = target;
    std::span<const MemberInfo> members;
    RunStep([&] { members = reflect::GetMembers(reflect::GetInterfaceInfo(described)); });

    if (formatVersion == 1) {
        for (const MemberInfo& member : members) {
            switch (reflect::GetInvokeKind(member)) {
                case InvokeKind::PropertyLet:
                    RunStep([&] { ReadLetMember(*bag, target, member); });
                    break;
                case InvokeKind::PropertySet:
                    RunStep([&] { ReadSetMember(*bag, target, parent, member, runStatus); });
                    break;
                default:
                    break;
            }
        }
    }
    status = runStatus;
}

void ObjectReader::ReadLetMember(bag::BagReader& bag, const ObjectRef& target,
                                 const MemberInfo& member) {
    const std::string& name = reflect::GetMemberName(member);
    const VarType type = reflect::GetReturnVarType(member);
    Variant value;
    if ((type & vt::Array) != 0) {
        const auto bytes = ReadByteArrayPropertyView(bag, name);
        if (!bytes) return;
        value = m_arrays.ReadArrayStream(*bytes, type);
    } else {
        // An absent key and a stored Null look alike: neither is assigned.
        const std::optional<bag::ValueView> stored = bag.Find(name);
        if (!stored || stored->type == vt::Null) return;
        value =
            type == vt::Variant ? m_arrays.DecodeVariantValue(bag, *stored) : bag.Decode(*stored);
    }
    if (value.IsNull()) return;
    bool ok = false;
    reflect::SetPropertyValue(target, name, std::move(value), InvokeKind::PropertyLet, ok);
}

void ObjectReader::ReadSetMember(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                                 const MemberInfo& member, ProcessingStatus& status) {
    const std::string& name = reflect::GetMemberName(member);
    // The getter runs whatever RecursionAllowed says.
    const bool isObject = reflect::IsObjectProperty(target, name);
    if (!isObject || !m_context.RecursionAllowed()) return;

    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent())
        RunStep([&] { RaiseRecursionCheck(parent, target, name, cancel, 0); });
    if (cancel) return;

    const auto bytes = ReadByteArrayPropertyView(bag, name);
    if (!bytes) return;

    // One load of the nested bytes serves the inspection here and the nested run.
    std::optional<bag::BagReader> nested = bag::BagReader::TryLoad(*bytes);
    std::string className;
    RunStep([&] {
        if (nested) className = ReadObjectTypeName(*nested);
    });
    if (nested && IsEmptyStream(*nested)) {
        bool ok = false;
        reflect::SetPropertyValue(target, name, Variant(ObjectRef()), InvokeKind::PropertySet, ok);
        return;
    }

    ProcessingStatus created = status::Ok;
    ObjectRef child;
    reflect::CreateObjectByClassName(m_context.ObjectServerName(), className, created, child);
    if (created != status::Ok) {
        if (m_context.ProblemsNotification() == OnSubobjectProblem) {
            status = created;
            bool ignored = true;
            RunStep([&] {
                RaiseRecursionCheck(parent, target, name, ignored,
                                    static_cast<std::int16_t>(created));
            });
        }
        return;
    }

    ProcessingStatus childStatus = status::Ok;
    RunStep([&] { ReadObjectRun(nested, child, target, false, childStatus); });
    if (childStatus != status::Ok) status = childStatus;
    bool ok = false;
    reflect::SetPropertyValue(target, name, Variant(std::move(child)), InvokeKind::PropertySet, ok);
}

void ObjectReader::RaiseRecursionCheck(ObjectRef& parent, ObjectRef& current,
                                       const std::string& property, bool& cancel,
                                       std::int16_t errorStatus) {
    m_context.RaiseRecursionCheck(m_context.RootObject(), parent, current, property, cancel,
                                  errorStatus);
}

}  // namespace replicor::stream
