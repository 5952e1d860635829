#include "control/run_context.hpp"

#include <cstdint>  // stack addresses
#include <utility>  // std::move

#include "reflect/reflection.hpp"
#include "replicor/server.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REPLICOR_RUN_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define REPLICOR_RUN_ASAN 1
#endif

#ifdef REPLICOR_RUN_ASAN
extern "C" void __asan_unpoison_memory_region(const volatile void* addr, std::size_t size);
#endif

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

DepthGuard RunContext::EnterLevel() {
#ifdef REPLICOR_RUN_ASAN
    // AddressSanitizer cleans the stack below a throw only when it is less than 64 MiB deep, and
    // a walk at its limit is far deeper: the stale redzones of the frames error 28 unwinds would
    // read as overflows. Clear them (and a margin for the unwinder) before the guard throws.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (m_depth == 0) m_walkTop = __builtin_frame_address(0);
    if (m_depth >= MaxWalkDepth || StackIsLow()) {
        constexpr std::uintptr_t Margin = 64 * 1024;
        const auto top = reinterpret_cast<std::uintptr_t>(m_walkTop);
        if (top > here) {
            __asan_unpoison_memory_region(reinterpret_cast<const void*>(here - Margin),
                                          top - here + Margin);
        }
    }
#endif
    return DepthGuard(m_depth);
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

void RunContext::CreateObjectLike(const ObjectRef& object, ProcessingStatus& status,
                                  ObjectRef& instance) {
    const bool done = RunStep([&] {
        const std::string className = TypeName(Variant(object));
        reflect::CreateObjectByClassName(m_control.m_ObjectServerName, className, status, instance);
    });
    if (!done) {
        status = status::ClassProblem;
        instance.reset();
    }
}

}  // namespace replicor
