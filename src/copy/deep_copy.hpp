#pragma once
// DeepCopy: the copy walker behind Replicor::Copy.

#include <string>  // property names

#include "control/processing_status.hpp"
#include "replicor/object.hpp"
#include "replicor/type_info.hpp"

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
    void CopyValueProperty(ObjectRef& source, ObjectRef& target, const MemberInfo& getter);
    void CopyObjectProperty(ObjectRef& source, ObjectRef& target, ObjectRef& parent,
                            const MemberInfo& getter, ProcessingStatus& status);

    RunContext& m_ctx;
};

}  // namespace replicor
