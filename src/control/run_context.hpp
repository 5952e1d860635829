#pragma once
// RunContext: what an engine sees of the control during one public call.
//
// Settings are read live (a RecursionCheck handler may change them mid-walk and is obeyed from
// the next step on), so nothing here caches them.

#include <cstdint>  // event arguments
#include <string>   // property names

#include "control/processing_status.hpp"
#include "platform/deep_stack.hpp"
#include "replicor/control.hpp"

namespace replicor {

class RunContext {
public:
    explicit RunContext(Replicor& control) noexcept : m_control(control) {}

    bool RecursionAllowed() const noexcept { return m_control.m_RecursionAllowed; }
    bool RaiseRecursionCheckEvent() const noexcept { return m_control.m_RaiseRecursionCheckEvent; }
    std::int16_t ProblemsNotification() const noexcept {
        return m_control.m_ProblemsNotification;
    }
    const std::string& ObjectServerName() const noexcept { return m_control.m_ObjectServerName; }
    bool SetExternalReferences() const noexcept { return m_control.m_SetExternalReferences; }
    ObjectRef& RootObject() noexcept { return m_control.m_RootObject; }

    /// Raises RecursionCheck on the control: every attached handler, in order, synchronously.
    void RaiseRecursionCheck(ObjectRef& rootObject, ObjectRef& parentObject,
                             ObjectRef& currentObject, const std::string& currentObjectProperty,
                             bool& cancel, std::int16_t errorStatus);

    /// One more level of a walk; Error 28 past the depth limit or when the stack runs low.
    DepthGuard EnterLevel() { return DepthGuard(m_depth); }

    Replicor& Control() noexcept { return m_control; }

private:
    Replicor& m_control;
    int m_depth = 0;
};

}  // namespace replicor
