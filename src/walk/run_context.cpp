#include "walk/run_context.hpp"

#include <utility>  // std::move

namespace replicor {

void RunContext::RaiseRecursionCheck(ObjectRef& rootObject, ObjectRef& parentObject,
                                     ObjectRef& currentObject,
                                     const std::string& currentObjectProperty, bool& cancel,
                                     std::int16_t errorStatus) {
    Replicor& c = m_control;
    if (c.m_handlers.empty()) return;
    // Handlers attached or detached by a handler take effect from the next raise on.
    auto handlers = c.m_handlerSnapshot;
    if (!handlers) {
        handlers = std::make_shared<const std::vector<std::pair<int, RecursionCheckHandler>>>(
            c.m_handlers);
        c.m_handlerSnapshot = handlers;
    }
    for (const auto& entry : *handlers) {
        if (!entry.second) continue;
        ObjectRef root = rootObject;
        ObjectRef parent = parentObject;
        ObjectRef current = currentObject;
        entry.second(root, parent, current, currentObjectProperty, cancel, errorStatus);
    }
}

void RunContext::RaiseRootProblem(ProcessingStatus status) {
    ObjectRef& root = m_control.m_RootObject;
    bool cancel = true;
    // The run fails with the status whatever the handler does; its own error changes nothing.
    RunStep([&] {
        RaiseRecursionCheck(root, root, root, std::string(), cancel,
                            static_cast<std::int16_t>(status));
    });
}

}  // namespace replicor
