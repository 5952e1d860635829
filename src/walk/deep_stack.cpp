#include "walk/deep_stack.hpp"

#include <pthread.h>   // the host thread's stack bounds
#include <sys/mman.h>  // the private stack
#include <ucontext.h>  // switching stacks on the same thread

#include <cstdint>  // std::uintptr_t
#include <utility>  // std::move

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REPLICOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define REPLICOR_ASAN 1
#endif

#ifdef REPLICOR_ASAN
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom,
                                               std::size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                                std::size_t* size_old);
extern "C" void __asan_unpoison_memory_region(const volatile void* addr, std::size_t size);
#endif

namespace replicor {
namespace {

// Reserved, not committed: pages are only backed once a deep walk touches them.
constexpr std::size_t DeepStackSize = std::size_t{1} << 30;
// Pages near the top stay committed between calls, so that walks of ordinary depth do not
// fault their stack in again every call; the rest are handed back after each call.
constexpr std::size_t KeptCommitted = std::size_t{16} << 20;
constexpr std::size_t GuardSize = 64 * 1024;

struct StackBounds {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

struct DeepStack {
    void* base = nullptr;
    ucontext_t caller{};
    ucontext_t fiber{};
    const std::function<void()>* work = nullptr;
    std::exception_ptr failure;
    bool active = false;
#ifdef REPLICOR_ASAN
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    std::size_t callerSize = 0;
#endif

    ~DeepStack() {
        if (base != nullptr) munmap(base, DeepStackSize);
    }
};

thread_local DeepStack t_stack;

StackBounds HostStackBounds() noexcept {
    thread_local StackBounds bounds = [] {
        StackBounds b;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
                b.low = reinterpret_cast<std::uintptr_t>(addr);
                b.high = b.low + size;
            }
            pthread_attr_destroy(&attr);
        }
        return b;
    }();
    return bounds;
}

StackBounds CurrentStackBounds() noexcept {
    if (t_stack.active) {
        auto low = reinterpret_cast<std::uintptr_t>(t_stack.base) + GuardSize;
        return {low, reinterpret_cast<std::uintptr_t>(t_stack.base) + DeepStackSize};
    }
    return HostStackBounds();
}

void FiberEntry() {
    DeepStack& s = t_stack;
#ifdef REPLICOR_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &s.callerBottom, &s.callerSize);
#endif
    try {
        (*s.work)();
    } catch (...) {
        s.failure = std::current_exception();
    }
#ifdef REPLICOR_ASAN
    __sanitizer_start_switch_fiber(nullptr, s.callerBottom, s.callerSize);
#endif
    swapcontext(&s.fiber, &s.caller);
}

}  // namespace

// AddressSanitizer cleans a stack's redzones on a throw only while less than 64 MiB of it are in
// use; an error 28 thrown from deeper, and rethrown level by level on its way up, would leave
// stale redzones that later calls trip over. So the private stack is cleaned before that throw
// (and after every walk), which costs nothing outside sanitizer builds.
static void ClearDeepStackRedzones() noexcept {
#ifdef REPLICOR_ASAN
    if (t_stack.base != nullptr)
        __asan_unpoison_memory_region(static_cast<char*>(t_stack.base) + GuardSize,
                                      DeepStackSize - GuardSize);
#endif
}

DepthGuard::DepthGuard(int& depth) : m_depth(&depth) {
    if (depth >= MaxWalkDepth || StackIsLow()) {
        if (t_stack.active) ClearDeepStackRedzones();
        throw StackExhausted();
    }
    ++depth;
}

void ThrowStackExhausted(std::string detail) {
    StackExhausted error;
    error.SetDetail(std::move(detail));
    if (t_stack.active) ClearDeepStackRedzones();
    throw error;
}

bool StackIsLow(std::size_t reserve) noexcept {
    StackBounds b = CurrentStackBounds();
    if (b.low == 0) return false;
    auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < b.low || here - b.low < reserve;
}

void RunOnDeepStack(const std::function<void()>& work) {
    DeepStack& s = t_stack;
    if (s.active) {
        work();
        return;
    }
    if (s.base == nullptr) {
        void* p = mmap(nullptr, DeepStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) {
            // No room for a private stack: the walk runs on the host's stack and the low-stack
            // check still ends it with error 28 before it could overflow.
            work();
            return;
        }
        mprotect(p, GuardSize, PROT_NONE);
        s.base = p;
    }
    if (getcontext(&s.fiber) != 0) {
        work();
        return;
    }
    s.fiber.uc_stack.ss_sp = s.base;
    s.fiber.uc_stack.ss_size = DeepStackSize;
    s.fiber.uc_link = nullptr;
    makecontext(&s.fiber, &FiberEntry, 0);
    s.work = &work;
    s.failure = nullptr;
    s.active = true;
#ifdef REPLICOR_ASAN
    __sanitizer_start_switch_fiber(&s.fakeStack, s.base, DeepStackSize);
#endif
    swapcontext(&s.caller, &s.fiber);
#ifdef REPLICOR_ASAN
    __sanitizer_finish_switch_fiber(s.fakeStack, nullptr, nullptr);
#endif
    s.active = false;
    s.work = nullptr;
    ClearDeepStackRedzones();
    madvise(static_cast<char*>(s.base) + GuardSize, DeepStackSize - GuardSize - KeptCommitted,
            MADV_DONTNEED);
    if (s.failure) {
        std::exception_ptr failure = std::move(s.failure);
        s.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

}  // namespace replicor
