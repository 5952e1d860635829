#pragma once
// RunContext: what an engine sees of the control during one public call.
//
// Settings are read live (a RecursionCheck handler may change them mid-walk and is obeyed from
// the next step on), so nothing here caches them.

#include <cstdint>  // event arguments
#include <string>   // property names
#include <utility>  // std::exchange

#include "replicor/control.hpp"
#include "walk/deep_stack.hpp"
#include "walk/processing_status.hpp"

namespace replicor {

class RunContext {
  public:
    explicit RunContext(Replicor& control) noexcept : m_control(control) {}

    bool RecursionAllowed() const noexcept { return m_control.m_RecursionAllowed; }
    bool RaiseRecursionCheckEvent() const noexcept { return m_control.m_RaiseRecursionCheckEvent; }
    std::int16_t ProblemsNotification() const noexcept { return m_control.m_ProblemsNotification; }
    const std::string& ObjectServerName() const noexcept { return m_control.m_ObjectServerName; }
    bool SetExternalReferences() const noexcept { return m_control.m_SetExternalReferences; }
    ObjectRef& RootObject() noexcept { return m_control.m_RootObject; }

    /// Raises RecursionCheck on the control: every attached handler, in order, synchronously.
    /// The handlers receive copies of the three references, so a handler that reassigns one
    /// cannot redirect the walk. A handler's error is the raiser's to handle (error 28 always
    /// passes through).
    void RaiseRecursionCheck(ObjectRef& rootObject, ObjectRef& parentObject,
                             ObjectRef& currentObject, const std::string& currentObjectProperty,
                             bool& cancel, std::int16_t errorStatus);

    /// The event a public method raises when the root object's class cannot be made: root,
    /// parent and current all the root reference, no property, Cancel True, `status` as
    /// ErrorStatus. Raised whatever the settings say; Cancel is not read afterwards and an error
    /// from a handler is ignored (but error 28).
    void RaiseRootProblem(ProcessingStatus status);

    /// One more level of a walk; Error 28 past the depth limit or when the stack runs low.
    DepthGuard EnterLevel() { return DepthGuard(m_depth); }

    Replicor& Control() noexcept { return m_control; }

  private:
    Replicor& m_control;
    int m_depth = 0;
};

/// Holds the control's root reference for one run and releases it when the run ends, however
/// it ends. A run started from inside a RecursionCheck handler hands the outer run its root
/// back.
class RootObjectScope {
  public:
    RootObjectScope(RunContext& ctx, ObjectRef root)
        : m_root(ctx.RootObject()), m_outer(std::exchange(m_root, std::move(root))) {}
    ~RootObjectScope() { m_root = std::move(m_outer); }
    RootObjectScope(const RootObjectScope&) = delete;
    RootObjectScope& operator=(const RootObjectScope&) = delete;

  private:
    ObjectRef& m_root;
    ObjectRef m_outer;
};

}  // namespace replicor
