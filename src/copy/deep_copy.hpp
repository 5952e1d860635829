#pragma once
// DeepCopy: the copy walker behind Replicor::Copy.

#include <span>    // interface entries
#include <string>  // property names

#include "replicor/object.hpp"
#include "replicor/safe_array.hpp"
#include "replicor/type_info.hpp"
#include "walk/processing_status.hpp"

namespace replicor {

class RunContext;

/// Copies an object graph property by property through the reflection services, steered by the
/// control's settings (read live) and by RecursionCheck. It keeps no list of visited objects: a
/// shared subobject is copied once per path, and a cycle is followed until a handler cancels it
/// or the walk runs out of depth (error 28, the one error that leaves the walker).
class DeepCopy {
  public:
    explicit DeepCopy(RunContext& ctx) noexcept : m_ctx(ctx) {}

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

    void CopyValueProperty(ObjectRef& source, ObjectRef& target, const Property& property);
    void CopyObjectProperty(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                            const Property& property, ProcessingStatus& status);
    /// Assigns the target's property with kind 4 or 8; a failure is only reported.
    void Assign(ObjectRef& target, const Property& property, InvokeKind kind, Variant&& value);
    [[gnu::noinline]] void NoteClassProblem(const ObjectRef& source, const std::string& property,
                                            const ObjectRef& subobject);
    /// Counts the nesting levels of a Variant array (error 28 past the limit, as when it is
    /// written or read).
    void CheckArrayNesting(const SafeArray& array);

    RunContext& m_ctx;
};

}  // namespace replicor
