#pragma once
// DeepCopy: the copy walker behind Replicor::Copy.

#include <span>         // interface entries
#include <string>       // property names
#include <string_view>  // property names
#include <vector>       // sources met

#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/type_info.hpp"
#include "walk/identity_map.hpp"
#include "walk/processing_status.hpp"

namespace replicor {

class RunContext;

/// Copies an object graph property by property through the reflection services, steered by the
/// control's settings (read live) and by RecursionCheck.
///
/// By default it keeps no list of visited objects: a shared subobject is copied once per path,
/// a cycle is followed until a handler cancels it or the walk runs out of depth (error 28, the
/// one error that leaves the walker), and arrays are copied as values (an array of objects
/// refers to the same objects). With TrackObjects it maps every source object to its copy:
/// each is copied once, every path leads to that copy, and arrays of objects are copied deep.
class DeepCopy {
  public:
    explicit DeepCopy(RunContext& ctx);

    /// Copies the root `source` onto `target`, a new instance of its class.
    void CopyRoot(ObjectRef& source, ObjectRef& target, ProcessingStatus& status);

    /// Copies every readable property of `source` onto `target`, a new instance of the same
    /// class; `parent` holds `source` (at the top, `source` itself). `status` becomes 601 when a
    /// subobject's class cannot be made and ProblemsNotification is OnSubobjectProblem.
    void CopyProperties(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                        ProcessingStatus& status);

  private:
    /// A property of the source: its get entry, and the interface entries that source and target
    /// share (empty when their interfaces differ), where its let and set entries are found
    /// without a lookup by name.
    struct Property {
        const MemberInfo& getter;
        std::span<const MemberInfo> shared;
    };

    void CopyValueProperty(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                           const Property& property, ProcessingStatus& status);
    void CopyObjectProperty(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                            const Property& property, ProcessingStatus& status);
    /// Assigns the target's property with kind 4 or 8; a failure is only reported.
    void Assign(ObjectRef& target, const Property& property, InvokeKind kind, Variant&& value);
    /// `inArray`: the path already names the element whose object it is.
    [[gnu::noinline]] void NoteClassProblem(const ObjectRef& source, std::string_view property,
                                            const ObjectRef& subobject, bool inArray = false);
    /// Counts the nesting levels of a Variant array (error 28 past the limit, as when it is
    /// written or read).
    void CheckArrayNesting(const SafeArray& array);
    /// TrackObjects: replaces each object an element holds, at any depth of Variant arrays, by
    /// its copy; `owner` is the object whose property the array is.
    void CopyArrayObjects(SafeArray& array, ObjectRef& owner, ObjectRef& ownerParent,
                          ProcessingStatus& status);
    /// One element's object, replaced by its copy (the object itself for an external one with
    /// SetExternalReferences); false, the element Nothing, when it is left out.
    bool CopyElementObject(ObjectRef& element, ObjectRef& owner, ObjectRef& ownerParent,
                           ProcessingStatus& status);
    /// CopyProperties one level down.
    void CopyNested(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                    ProcessingStatus& status);
    void Remember(const ObjectRef& source, const ObjectRef& copy);
    ObjectRef* CopyOf(const ObjectRef& source) noexcept {
        return m_copies.Find(IdentityKey(source.get()));
    }

    RunContext& m_ctx;
    const bool m_track;
    // Source object -> its copy. The sources are held until the walk ends, so that an address
    // cannot be reused by a new object that a getter makes while the walk goes on.
    IdentityMap<ObjectRef> m_copies;
    std::vector<ObjectRef> m_sources;
};

}  // namespace replicor
