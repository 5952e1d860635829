#pragma once
// The object writer: an object graph as nested object streams, each written in place into its
// parent's bag. Same failure contract as the array writer (see array_writer.hpp).

#include <cstdint>      // event status, object numbers
#include <string>       // property names
#include <string_view>  // property names
#include <vector>       // objects written

#include "bag/bag_writer.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"
#include "stream/array_writer.hpp"
#include "walk/identity_map.hpp"
#include "walk/processing_status.hpp"

namespace replicor {
class RunContext;
}

namespace replicor::stream {

/// Walks an object graph for StreamFromObject, raising RecursionCheck through the control.
///
/// With TrackObjects each object is written once, numbered under "@ID#" in the order written;
/// every later occurrence becomes a reference Stream naming that number.
class ObjectWriter : private ElementObjectWriter {
  public:
    /// A writer for one public call, reading the control's settings live through `context`.
    explicit ObjectWriter(RunContext& context);

    /// Writes the entries of the object stream of `object` (Nothing allowed) into the open
    /// document `stream`. `parent` holds `object` (the source is its own parent); `status` is
    /// raised to 601 when a class problem was met here or below, never lowered.
    void WriteObjectStream(ObjectRef& object, ObjectRef& parent, ProcessingStatus& status,
                           bag::BagWriter& stream);

  private:
    void WriteMember(ObjectRef& object, ObjectRef& parent, const MemberInfo& getter,
                     ProcessingStatus& status, ProcessingStatus& childStatus,
                     bag::BagWriter& stream);
    // Kept out of line so that their locals stay off the frame that recurses.
    [[gnu::noinline]] void WritePlainValue(ObjectRef& object, ObjectRef& parent,
                                           const MemberInfo& getter, ProcessingStatus& status,
                                           bag::BagWriter& stream);
    void WriteElementObject(bag::BagWriter& elements, std::string_view key,
                            const ObjectRef& element) override;
    // The number of an object already written (TrackObjects), or 0.
    std::int32_t WrittenNumber(const ObjectRef& object) noexcept;
    [[gnu::noinline]] void WriteReference(bag::BagWriter& stream, std::string_view key,
                                          std::int32_t number, const Object* owner);
    [[gnu::noinline]] void Number(const ObjectRef& object, bag::BagWriter& stream);
    [[gnu::noinline]] bool GetSubobject(const ObjectRef& object, const MemberInfo& getter,
                                        ObjectRef& subobject);
    [[gnu::noinline]] bool IsClassAvailable(const ObjectRef& subobject);
    // `inArray`: the path already names the element whose object it is.
    [[gnu::noinline]] void NoteClassProblem(const ObjectRef& object, std::string_view name,
                                            const ObjectRef& subobject, bool inArray = false);
    [[gnu::noinline]] void ReportNestedFailure(const ObjectRef& object, const std::string& name);
    void RaiseRecursionCheck(ObjectRef& parent, ObjectRef& current, const std::string& property,
                             bool& cancel, std::int16_t errorStatus);

    RunContext& m_context;
    ArrayWriter m_arrays;
    const bool m_track;
    // Object -> its number; the objects themselves are held until the walk ends, so that an
    // address cannot be reused by a new object that a getter makes while the walk goes on.
    IdentityMap<std::int32_t> m_numbers;
    std::vector<ObjectRef> m_written;
    // The object whose array property is being written, its parent and its run's status: what
    // an element's object is written under.
    ObjectRef* m_arrayOwner = nullptr;
    ObjectRef* m_arrayOwnerParent = nullptr;
    ProcessingStatus* m_arrayStatus = nullptr;
    // Every object stream has one of these two descriptors.
    std::int32_t m_objectDescriptor;
    std::int32_t m_nothingDescriptor;
};

}  // namespace replicor::stream
