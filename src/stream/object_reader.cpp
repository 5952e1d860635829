#include "stream/object_reader.hpp"

#include <algorithm>  // std::equal
#include <cstddef>    // member positions
#include <cstdint>    // addresses compared
#include <memory>     // nested bags
#include <optional>   // the loaded bag, its descriptor
#include <string>     // report texts
#include <utility>    // std::move, std::exchange
#include <vector>     // the bytes of a Nothing stream

#include "bag/bag_writer.hpp"
#include "reflect/reflection.hpp"
#include "stream/envelope.hpp"
#include "values/short_text.hpp"
#include "walk/deep_stack.hpp"
#include "walk/run_context.hpp"

namespace replicor::stream {

namespace {

// The StreamKind that GetStreamKind gives for a descriptor read from a stream (nullopt: none or
// not a number).
std::int16_t KindOf(const std::optional<std::int32_t>& descriptor) noexcept {
    if (!descriptor) return 0;
    const std::int16_t kind = DecodeStreamDescriptor(*descriptor).StreamKind;
    return kind == StreamKindObject || kind == StreamKindArray ? kind : std::int16_t{0};
}

// The get entry of the property whose let or set entry is members[index]: the builder lists a
// property's accessors together, get first, so it is found by looking back; nullptr when the
// property has none there.
const MemberInfo* GetterBeside(std::span<const MemberInfo> members, std::size_t index) noexcept {
    const std::string& name = members[index].name;
    for (std::size_t i = index; i-- > 0 && IsSameShortText(members[i].name, name);)
        if (members[i].kind == InvokeKind::PropertyGet) return &members[i];
    return nullptr;
}

// A Nothing stream exactly as the writer makes it. Most object properties of a graph hold
// Nothing; one compare with these bytes stands for the load and the descriptor read, which would
// find this bag well formed and its descriptor that of an empty object stream.
bool IsWrittenNothingStream(std::span<const std::uint8_t> bytes) {
    static const std::vector<std::uint8_t> written = [] {
        std::vector<std::uint8_t> out;
        bag::BagWriter writer(out);
        writer.WriteLong(
            StreamDescriptorKey,
            EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindObject, true));
        writer.Finish();
        return out;
    }();
    return bytes.size() == written.size() &&
           std::equal(bytes.begin(), bytes.end(), written.begin());
}

// Whether the bytes open as a reference Stream as the writer makes it: everything up to the
// number. A reference written otherwise is found when its bytes are loaded.
bool IsWrittenReference(std::span<const std::uint8_t> bytes) {
    static const std::vector<std::uint8_t> prefix = [] {
        std::vector<std::uint8_t> out;
        bag::BagWriter writer(out);
        writer.WriteLong(
            StreamDescriptorKey,
            EncodeStreamDescriptor(std::nullopt, CurrentFormatVersion, StreamKindReference, false));
        writer.WriteLong(ReferenceKey, 1);
        writer.Finish();
        out.resize(out.size() - 2);  // the number 1 and the end of the map
        return out;
    }();
    return bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool IsReferenceDescriptor(const std::optional<std::int32_t>& descriptor) noexcept {
    return descriptor && DecodeStreamDescriptor(*descriptor).StreamKind == StreamKindReference;
}

}  // namespace

// The reader recurses once per nested object, on the engines' private stack. The frames that
// stay on that stack while a nested run goes on (ReadObjectRun, ReadSetMember) hold only what
// the run needs afterwards; everything else happens in out-of-line helpers whose frames are gone
// by then, and nested bags live on the heap (one reused reader per depth). So the depth limit is
// reached before the stack is used up, sanitizer builds included.

void ObjectReader::ReadObjectStream(std::span<const std::uint8_t> stream, ObjectRef& target,
                                    ObjectRef& parent, bool isRoot, ProcessingStatus& status) {
    m_nesting = 0;  // error 28 ends a read without unwinding the count
    m_numbered = false;
    m_stream = stream;
    m_arrays.SetOutermost(stream);
    std::optional<bag::BagReader> bag = bag::BagReader::TryLoad(stream);
    std::optional<std::int32_t> descriptor;
    if (bag) descriptor = ReadDescriptor(*bag);
    ReadObjectRun(bag ? &*bag : nullptr, descriptor, target, parent, isRoot, status);
}

void ObjectReader::ReadObjectRun(bag::BagReader* bag, const std::optional<std::int32_t>& descriptor,
                                 ObjectRef& target, ObjectRef& parent, bool isRoot,
                                 ProcessingStatus& status, const std::string* className) {
    DepthGuard level = m_context.EnterLevel();
    const std::int16_t kind = KindOf(descriptor);
    if (kind == 0) {
        status = status::NotAStream;
        if (!isRoot)
            NoteNestedStream(
                parent, descriptor ? "no object or array kind in its descriptor" : "no descriptor",
                true);
        return;
    }
    status = status::Ok;
    if (kind != StreamKindObject) {
        if (!isRoot && m_context.Reporting())
            NoteNestedStream(parent, "kind 32 (an array stream) where an object stream is expected",
                             false);
        return;
    }
    if (!CreateTarget(*bag, className, target, parent, status)) return;

    if (isRoot) {
        m_context.RootObject() = target;
        parent = target;
    }
    if (m_numbered || isRoot) KeepNumbered(*bag, target, isRoot);
    if (const std::int16_t version = DecodeStreamDescriptor(*descriptor).FormatVersion;
        version != CurrentFormatVersion) {
        if (m_context.Reporting())
            NoteNestedStream(parent, "FormatVersion " + std::to_string(version), false);
        return;
    }

    std::span<const MemberInfo> members;
    if (!RunStep([&] { members = reflect::GetMembers(reflect::GetInterfaceInfo(target)); }))
        m_context.ReportFailedStep(target.get(), {}, "interface not readable");
    for (std::size_t i = 0; i < members.size(); ++i) {
        switch (reflect::GetInvokeKind(members[i])) {
            case InvokeKind::PropertyLet:
                RunStep([&] { ReadLetMember(*bag, target, parent, members[i], status); });
                break;
            case InvokeKind::PropertySet:
                RunStep([&] { ReadSetMember(*bag, target, parent, members, i, status); });
                break;
            default:
                break;
        }
    }
}

bool ObjectReader::CreateTarget(bag::BagReader& bag, const std::string* className,
                                ObjectRef& target, ObjectRef& parent, ProcessingStatus& status) {
    ProcessingStatus created = status::Ok;
    std::string why;
    RunStep([&] {
        ObjectRef instance;
        reflect::CreateObjectByClassName(m_context.ObjectServerName(),
                                         className ? *className : ReadObjectTypeName(bag), created,
                                         instance, &why);
        target = std::move(instance);
    });
    if (created == status::Ok) return true;
    status = created;
    // Only the root's run has no parent yet.
    if (parent == nullptr)
        m_context.NoteRootClassProblem(className ? *className : ReadObjectTypeName(bag), why);
    else
        m_context.NoteClassProblem(parent.get(), {},
                                   className ? *className : ReadObjectTypeName(bag));
    if (m_context.RaiseRecursionCheckEvent()) {
        bool cancel = true;
        if (!RunStep([&] {
                RaiseRecursionCheck(parent, target, {}, cancel, static_cast<std::int16_t>(created));
            }))
            m_context.ReportFailedStep(parent.get(), {}, "RecursionCheck handler failed");
    }
    return false;
}

void ObjectReader::ReadLetMember(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                                 const MemberInfo& member, ProcessingStatus& status) {
    const std::string& name = reflect::GetMemberName(member);
    const VarType type = reflect::GetReturnVarType(member);
    Variant value;
    m_arrays.SetOwner(target.get(), name);
    // Objects held by elements are read under this object; an element's own arrays set these
    // again, so they are put back afterwards.
    struct OwnerScope {
        ObjectReader& reader;
        ObjectRef* owner;
        ObjectRef* parent;
        ProcessingStatus* status;
        ~OwnerScope() {
            reader.m_arrayOwner = owner;
            reader.m_arrayOwnerParent = parent;
            reader.m_arrayStatus = status;
        }
    } restore{*this, std::exchange(m_arrayOwner, &target),
              std::exchange(m_arrayOwnerParent, &parent), std::exchange(m_arrayStatus, &status)};
    if ((type & vt::Array) != 0) {
        const auto bytes = ReadByteArrayPropertyView(bag, name);
        if (!bytes) return;
        const PathScope named(m_context, name);
        value = m_arrays.ReadArrayStream(*bytes, type);
        if (m_context.Reporting() && !value.IsArray()) m_arrays.ReportRefusal(value);
    } else {
        // An absent key and a stored Null look alike: neither is assigned.
        const std::optional<bag::ValueView> stored = bag.Find(name);
        if (!stored) return;
        if (stored->type == vt::Null) {
            if (m_context.Reporting()) ReportNullNotAssigned(target, member);
            return;
        }
        if (type == vt::Variant) {
            // An object held by a Variant property is rebuilt by its set entry.
            if (HoldsObjectStream(bag, *stored)) return;
            const PathScope named(m_context, name);
            value = m_arrays.DecodeVariantValue(bag, *stored);
        } else {
            value = bag.Decode(*stored);
        }
    }
    if (value.IsNull()) return;
    bool ok = false;
    reflect::SetPropertyValue(target, member, std::move(value), ok);
    if (!ok) m_context.ReportFailedStep(target.get(), name, "let failed");
}

void ObjectReader::ReportNullNotAssigned(const ObjectRef& target, const MemberInfo& member) {
    const std::string& name = reflect::GetMemberName(member);
    // A Variant property that holds Null already has lost nothing (an empty std::optional).
    if (reflect::GetReturnVarType(member) == vt::Variant) {
        bool holdsNull = false;
        RunStep([&] { holdsNull = reflect::GetPropertyValue(target, name).IsNull(); });
        if (holdsNull) return;
    }
    m_context.Report(target.get(), name, 0, {}, "Null not assigned");
}

void ObjectReader::ReadSetMember(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                                 std::span<const MemberInfo> members, std::size_t index,
                                 ProcessingStatus& status) {
    bag::BagReader* nested = nullptr;
    std::optional<std::int32_t> descriptor;
    ObjectRef child;
    if (!PrepareNested(bag, target, parent, members, index, status, nested, descriptor, child))
        return;
    ProcessingStatus childStatus = status::Ok;
    // The nested run's own nested bags take the next depth's reader.
    ++m_nesting;
    {
        const PathScope named(m_context, reflect::GetMemberName(members[index]));
        // The class name PrepareNested read from this bag serves the nested run's creation too.
        RunStep([&] {
            ReadObjectRun(nested, descriptor, child, target, false, childStatus, &m_className);
        });
    }
    --m_nesting;
    if (childStatus != status::Ok) status = childStatus;
    AssignObject(target, members[index], std::move(child));
}

bool ObjectReader::PrepareNested(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                                 std::span<const MemberInfo> members, std::size_t index,
                                 ProcessingStatus& status, bag::BagReader*& nested,
                                 std::optional<std::int32_t>& descriptor, ObjectRef& child) {
    const MemberInfo& member = members[index];
    const std::string& name = reflect::GetMemberName(member);
    // The getter runs whatever RecursionAllowed says.
    const MemberInfo* getter = GetterBeside(members, index);
    const bool isObject = getter != nullptr ? reflect::IsObjectProperty(target, *getter)
                                            : reflect::IsObjectProperty(target, name);
    // A Variant property of a new instance holds no object yet; it receives one when its entry
    // holds an object stream.
    if (!isObject && !(getter != nullptr && reflect::GetReturnVarType(*getter) == vt::Variant &&
                       HoldsObjectStream(bag, name)))
        return false;
    if (!m_context.RecursionAllowed()) return false;

    // Looked up before the event, which cannot change the Stream.
    const auto bytes = ReadByteArrayPropertyView(bag, name);

    // The event comes for a reference too, as when it was written: a veto by name holds on
    // every path.
    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent())
        if (!RunStep([&] { RaiseRecursionCheck(parent, target, name, cancel, 0); }))
            m_context.ReportFailedStep(target.get(), name, "RecursionCheck handler failed");
    if (cancel) return false;
    if (!bytes) return false;
    if (m_numbered && IsWrittenReference(*bytes)) {
        ObjectRef object;
        if (ResolveReference(*bytes, target.get(), name, false, object))
            AssignObject(target, member, std::move(object));
        return false;
    }

    if (IsWrittenNothingStream(*bytes)) {
        AssignObject(target, member, nullptr);
        return false;
    }
    // One load of the nested bytes, and one read of their descriptor, serve the inspection
    // here and the nested run.
    bag::BagReader& reader = NestedReader();
    if (reader.Reload(*bytes)) {
        nested = &reader;
        descriptor = ReadDescriptor(*nested);
    } else {
        m_context.NoteDamagedStream(target.get(), name, LoaderReason(*bytes, m_stream));
    }
    if (IsReferenceDescriptor(descriptor)) {
        ObjectRef object;
        if (ResolveReference(*bytes, target.get(), name, false, object))
            AssignObject(target, member, std::move(object));
        return false;
    }
    if (descriptor && DecodeStreamDescriptor(*descriptor).EmptyFlag) {
        AssignObject(target, member, nullptr);
        return false;
    }
    // Read only now: most nested streams of a graph are Nothing, which need no name.
    m_className = nested ? ReadObjectTypeName(*nested) : std::string();
    const std::string& className = m_className;

    // Bytes that do not load are not a Stream (602, as at the top), not a class problem.
    ProcessingStatus created = status::NotAStream;
    if (nested != nullptr)
        reflect::CreateObjectByClassName(m_context.ObjectServerName(), className, created, child);
    if (created == status::Ok) return true;
    if (nested != nullptr) m_context.NoteClassProblem(target.get(), name, className);
    if (m_context.ProblemsNotification() == OnSubobjectProblem) {
        status = created;
        bool ignored = true;
        if (!RunStep([&] {
                RaiseRecursionCheck(parent, target, name, ignored,
                                    static_cast<std::int16_t>(created));
            }))
            m_context.ReportFailedStep(target.get(), name, "RecursionCheck handler failed");
    }
    return false;
}

bool ObjectReader::ReadElementObject(std::span<const std::uint8_t> bytes, bag::BagReader* loaded,
                                     ObjectRef& element) {
    // The same steps as an object property, the element named in the event ("Layers(3)").
    if (!m_context.RecursionAllowed()) return false;
    ObjectRef& owner = *m_arrayOwner;
    ObjectRef& ownerParent = *m_arrayOwnerParent;
    // The element's object may have array properties of its own, which name themselves to the
    // array reader; this array's names are put back for what follows the element.
    struct ArrayOwnerScope {
        ArrayReader& arrays;
        const Object* owner;
        std::string_view property;
        ~ArrayOwnerScope() { arrays.SetOwner(owner, property); }
    } restore{m_arrays, m_arrays.Owner(), m_arrays.Property()};
    const std::string_view property = m_context.ElementArrayProperty();

    bool cancel = false;
    if (m_context.RaiseRecursionCheckEvent())
        if (!RunStep([&] {
                RaiseRecursionCheck(ownerParent, owner, m_context.ElementEventName(), cancel, 0);
            }))
            m_context.ReportFailedStepInArray(owner.get(), property,
                                              "RecursionCheck handler failed");
    if (cancel) return false;
    if (IsWrittenReference(bytes))
        return ResolveReference(bytes, owner.get(), property, true, element);
    if (IsWrittenNothingStream(bytes)) {
        element = nullptr;
        return true;
    }

    // A Variant element's bytes come loaded already; an Object array's are loaded here.
    bag::BagReader* nested = loaded;
    if (nested == nullptr) {
        bag::BagReader& reader = NestedReader();
        if (reader.Reload(bytes))
            nested = &reader;
        else
            m_context.NoteDamagedStream(owner.get(), property, LoaderReason(bytes, m_stream), true);
    }
    std::optional<std::int32_t> descriptor;
    if (nested != nullptr) descriptor = ReadDescriptor(*nested);
    if (IsReferenceDescriptor(descriptor))
        return ResolveReference(bytes, owner.get(), property, true, element);
    if (descriptor && DecodeStreamDescriptor(*descriptor).EmptyFlag) {
        element = nullptr;
        return true;
    }
    m_className = nested ? ReadObjectTypeName(*nested) : std::string();
    ProcessingStatus created = status::NotAStream;
    ObjectRef child;
    if (nested != nullptr)
        reflect::CreateObjectByClassName(m_context.ObjectServerName(), m_className, created, child);
    if (created != status::Ok) {
        if (nested != nullptr) m_context.NoteClassProblem(owner.get(), property, m_className, true);
        if (m_context.ProblemsNotification() == OnSubobjectProblem) {
            *m_arrayStatus = created;
            bool ignored = true;
            if (!RunStep([&] {
                    RaiseRecursionCheck(ownerParent, owner, m_context.ElementEventName(), ignored,
                                        static_cast<std::int16_t>(created));
                }))
                m_context.ReportFailedStepInArray(owner.get(), property,
                                                  "RecursionCheck handler failed");
        }
        return false;
    }
    ProcessingStatus childStatus = status::Ok;
    ++m_nesting;
    RunStep(
        [&] { ReadObjectRun(nested, descriptor, child, owner, false, childStatus, &m_className); });
    --m_nesting;
    if (childStatus != status::Ok) *m_arrayStatus = childStatus;
    element = std::move(child);
    return true;
}

void ObjectReader::KeepNumbered(bag::BagReader& bag, const ObjectRef& object, bool isRoot) {
    const std::optional<bag::ValueView> stored = bag.Find(ObjectIdKey);
    std::int32_t number = 0;
    if (!stored || !bag.SimpleLongValue(*stored, number) || number <= 0) return;
    if (isRoot) m_numbered = true;
    // A number met twice keeps its first object: a reference never changes what it named.
    if (m_byNumber.Find(static_cast<std::uint64_t>(number)) == nullptr)
        m_byNumber.Insert(static_cast<std::uint64_t>(number), object);
}

bool ObjectReader::ResolveReference(std::span<const std::uint8_t> bytes, const Object* owner,
                                    std::string_view property, bool inArray, ObjectRef& object) {
    std::int32_t number = 0;
    bag::BagReader& reader = NestedReader();
    if (reader.Reload(bytes))
        if (const std::optional<bag::ValueView> stored = reader.Find(ReferenceKey))
            if (!reader.SimpleLongValue(*stored, number)) number = 0;
    if (number > 0)
        if (ObjectRef* found = m_byNumber.Find(static_cast<std::uint64_t>(number))) {
            object = *found;
            return true;
        }
    if (m_context.Reporting()) {
        const std::string reason = number > 0 ? "reference to object " + std::to_string(number) +
                                                    " that the read did not make"
                                              : "reference without an object number";
        if (inArray)
            m_context.ReportInArray(owner, property, 0, {}, reason);
        else
            m_context.Report(owner, property, 0, {}, reason);
    }
    return false;
}

bag::BagReader& ObjectReader::NestedReader() {
    while (m_nestedReaders.size() <= m_nesting)
        m_nestedReaders.push_back(std::make_unique<bag::BagReader>());
    return *m_nestedReaders[m_nesting];
}

void ObjectReader::AssignObject(const ObjectRef& target, const MemberInfo& member,
                                ObjectRef value) {
    bool ok = false;
    reflect::SetPropertyValue(target, member, Variant(std::move(value)), ok);
    if (!ok) m_context.ReportFailedStep(target.get(), reflect::GetMemberName(member), "set failed");
}

void ObjectReader::NoteNestedStream(const ObjectRef& parent, const std::string& reason,
                                    bool damaged) {
    // The path names the property whose Stream this is. A Stream skipped by rule is no error.
    if (damaged)
        m_context.NoteDamagedStream(parent.get(), {}, reason);
    else
        m_context.ReportInArray(parent.get(), {}, 0, {}, reason);
}

bool ObjectReader::HoldsObjectStream(bag::BagReader& bag, const bag::ValueView& stored) {
    if (stored.type != (vt::Array | vt::Byte)) return false;
    const std::optional<std::span<const std::uint8_t>> bytes = bag.BytesView(stored);
    return bytes && (IsObjectStream(*bytes) || IsWrittenReference(*bytes));
}

bool ObjectReader::HoldsObjectStream(bag::BagReader& bag, const std::string& name) {
    const std::optional<bag::ValueView> stored = bag.Find(name);
    return stored && HoldsObjectStream(bag, *stored);
}

std::string LoaderReason(std::span<const std::uint8_t> bytes,
                         std::span<const std::uint8_t> outermost) {
    // Compared as addresses: the bytes may be a copy that lies elsewhere.
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    const auto first = reinterpret_cast<std::uintptr_t>(outermost.data());
    const std::size_t base = at >= first && at + bytes.size() <= first + outermost.size()
                                 ? static_cast<std::size_t>(at - first)
                                 : 0;
    std::string reason;
    try {
        reason = bag::BagReader::LoadFailure(bytes, base);
    } catch (...) {
        PassWalkEndingErrors();
    }
    return reason.empty() ? "not a property bag" : "not a property bag: " + reason;
}

void ObjectReader::RaiseRecursionCheck(ObjectRef& parent, ObjectRef& current,
                                       const std::string& property, bool& cancel,
                                       std::int16_t errorStatus) {
    m_context.RaiseRecursionCheck(m_context.RootObject(), parent, current, property, cancel,
                                  errorStatus);
}

}  // namespace replicor::stream
