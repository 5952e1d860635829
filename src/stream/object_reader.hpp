#pragma once
// The object reader: an object stream back into a graph of new objects, driven by the type
// information of each object it creates. Same failure contract as the array reader (see
// array_reader.hpp).

#include <cstddef>   // member positions
#include <cstdint>   // event status, descriptors
#include <memory>    // nested bags
#include <optional>  // a loaded bag
#include <span>      // stream bytes
#include <string>    // property names
#include <vector>    // the nested bags

#include "bag/bag_reader.hpp"
#include "replicor/type_info.hpp"
#include "replicor/variant.hpp"
#include "stream/array_reader.hpp"
#include "walk/identity_map.hpp"
#include "walk/processing_status.hpp"

namespace replicor {
class RunContext;
}

namespace replicor::stream {

/// Why bytes do not load as a property bag, as the loader says it ("not a property bag:
/// truncated at offset 59"), its offsets counted from the start of `outermost` (the Stream the
/// read was given) when the bytes lie inside it.
std::string LoaderReason(std::span<const std::uint8_t> bytes,
                         std::span<const std::uint8_t> outermost = {});

/// Rebuilds objects from object streams for ObjectFromStream, raising RecursionCheck through
/// the control.
///
/// A Stream whose root carries a number ("@ID#", written with TrackObjects) has its objects
/// kept by number, and every reference Stream is given the object of its number: shared
/// objects come back shared, cycles closed.
class ObjectReader : private ElementObjectReader {
  public:
    /// A reader for one public call, reading the control's settings live through `context`.
    explicit ObjectReader(RunContext& context) noexcept : m_context(context), m_arrays(context) {
        m_arrays.SetElementObjects(this);
    }

    /// Creates the object of `stream` into `target` and restores its properties; `parent` holds
    /// it (in the top-level run, where `isRoot` is set, the run makes the new root its own
    /// parent and the control's root). `status` receives the run's status: 0, 601 for a class
    /// that cannot be instantiated here or below, 602 for bytes that are not a stream.
    void ReadObjectStream(std::span<const std::uint8_t> stream, ObjectRef& target,
                          ObjectRef& parent, bool isRoot, ProcessingStatus& status);

    /// The array reader of this read (one allocation allowance for the whole read).
    ArrayReader& Arrays() noexcept { return m_arrays; }

  private:
    // The run of one object stream already loaded (nullptr: bytes that are not a bag), with its
    // descriptor read (nullopt: none, or not a number).
    // `className`, when given, is the class name already read from `bag`.
    void ReadObjectRun(bag::BagReader* bag, const std::optional<std::int32_t>& descriptor,
                       ObjectRef& target, ObjectRef& parent, bool isRoot, ProcessingStatus& status,
                       const std::string* className = nullptr);
    // Creates the run's object into `target`; false (status set, event raised) when the class
    // cannot be made.
    [[gnu::noinline]] bool CreateTarget(bag::BagReader& bag, const std::string* className,
                                        ObjectRef& target, ObjectRef& parent,
                                        ProcessingStatus& status);
    [[gnu::noinline]] void ReadLetMember(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                                         const MemberInfo& member, ProcessingStatus& status);
    // A stored Null is never assigned; the report hears of it where the property then differs.
    [[gnu::noinline]] void ReportNullNotAssigned(const ObjectRef& target, const MemberInfo& member);
    bool ReadElementObject(std::span<const std::uint8_t> bytes, bag::BagReader* loaded,
                           ObjectRef& element) override;
    // Keeps the run's object under the number its Stream carries.
    [[gnu::noinline]] void KeepNumbered(bag::BagReader& bag, const ObjectRef& object, bool isRoot);
    // The object a reference Stream names; false (reported) when no object of the read has its
    // number. `owner` and `property` name the place, for the report.
    [[gnu::noinline]] bool ResolveReference(std::span<const std::uint8_t> bytes,
                                            const Object* owner, std::string_view property,
                                            bool inArray, ObjectRef& object);
    void ReadSetMember(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                       std::span<const MemberInfo> members, std::size_t index,
                       ProcessingStatus& status);
    // Everything of a set entry before its nested run: true with the nested bag, descriptor
    // and new child when that run is to follow.
    [[gnu::noinline]] bool PrepareNested(bag::BagReader& bag, ObjectRef& target, ObjectRef& parent,
                                         std::span<const MemberInfo> members, std::size_t index,
                                         ProcessingStatus& status, bag::BagReader*& nested,
                                         std::optional<std::int32_t>& descriptor, ObjectRef& child);
    // The reader kept for the nested bags at the current nesting depth.
    bag::BagReader& NestedReader();
    [[gnu::noinline]] void AssignObject(const ObjectRef& target, const MemberInfo& member,
                                        ObjectRef value);
    void RaiseRecursionCheck(ObjectRef& parent, ObjectRef& current, const std::string& property,
                             bool& cancel, std::int16_t errorStatus);
    [[gnu::noinline]] void NoteNestedStream(const ObjectRef& parent, const std::string& reason,
                                            bool damaged);
    // Whether a stored value is an object stream (a Variant property that held an object).
    static bool HoldsObjectStream(bag::BagReader& bag, const bag::ValueView& stored);
    static bool HoldsObjectStream(bag::BagReader& bag, const std::string& name);

    RunContext& m_context;
    ArrayReader m_arrays;
    // Whether the root carried a number, and the objects kept by number.
    bool m_numbered = false;
    IdentityMap<ObjectRef> m_byNumber;
    // The object whose array or Variant property is being read, its parent and its run's
    // status: what an element's object is read under.
    ObjectRef* m_arrayOwner = nullptr;
    ObjectRef* m_arrayOwnerParent = nullptr;
    ProcessingStatus* m_arrayStatus = nullptr;
    // One reader per nesting depth, reused by every nested bag at that depth: the walk is depth
    // first, so only one of them is live at a time. On the heap, so that they keep their place
    // when the vector grows and stay off the engines' stack.
    std::vector<std::unique_ptr<bag::BagReader>> m_nestedReaders;
    std::size_t m_nesting = 0;               // nested runs under way
    std::span<const std::uint8_t> m_stream;  // the Stream the read was given
    // The class name of the nested stream PrepareNested looked at last; read by the creation of
    // that stream's object, before any deeper stream is looked at.
    std::string m_className;
};

}  // namespace replicor::stream
