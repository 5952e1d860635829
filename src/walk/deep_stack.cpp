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

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define REPLICOR_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define REPLICOR_TSAN 1
#endif

#ifdef REPLICOR_TSAN
// ThreadSanitizer must be told of every stack switch, or it takes the private stack's frames for
// the host thread's and reports races that are none.
extern "C" void* __tsan_get_current_fiber();
extern "C" void* __tsan_create_fiber(unsigned flags);
extern "C" void __tsan_destroy_fiber(void* fiber);
extern "C" void __tsan_switch_to_fiber(void* fiber, unsigned flags);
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
    // The lowest frame a depth guard saw during this walk.
    std::uintptr_t lowestFrame = 0;
#endif

#ifdef REPLICOR_TSAN
    void* tsanFiber = nullptr;
    void* tsanCaller = nullptr;
#endif

    ~DeepStack() {
#ifdef REPLICOR_TSAN
        if (tsanFiber != nullptr) __tsan_destroy_fiber(tsanFiber);
#endif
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
#ifdef REPLICOR_TSAN
    __tsan_switch_to_fiber(s.tsanCaller, 0);
#endif
    swapcontext(&s.fiber, &s.caller);
}

}  // namespace

// AddressSanitizer cleans a stack's redzones on a throw only while less than 64 MiB of it are in
// use; an error thrown from deeper, and rethrown level by level on its way up, would leave stale
// redzones that later calls trip over. So the private stack is cleaned before the throw of error
// 28 and after every walk, which costs nothing outside sanitizer builds. Only the part a walk
// used is cleaned (the depth guards note the lowest frame, and code below the deepest level gets
// a margin): cleaning the whole gigabyte's shadow took milliseconds per public call.
#ifdef REPLICOR_ASAN
constexpr std::size_t BelowDeepestLevel = std::size_t{2} << 20;
#endif

static void ClearDeepStackRedzones() noexcept {
#ifdef REPLICOR_ASAN
    if (t_stack.base == nullptr) return;
    const auto low = reinterpret_cast<std::uintptr_t>(t_stack.base) + GuardSize;
    const auto high = reinterpret_cast<std::uintptr_t>(t_stack.base) + DeepStackSize;
    std::uintptr_t from = low;
    if (t_stack.lowestFrame != 0 && t_stack.lowestFrame - low > BelowDeepestLevel)
        from = t_stack.lowestFrame - BelowDeepestLevel;
    __asan_unpoison_memory_region(reinterpret_cast<void*>(from), high - from);
#endif
}

void ClearRedzonesBelowHere() noexcept {
#ifdef REPLICOR_ASAN
    // Enough for the sanitizer's hook and the unwinder's frames below the catch block.
    constexpr std::size_t Window = std::size_t{64} << 10;
    if (!t_stack.active) return;
    const auto low = reinterpret_cast<std::uintptr_t>(t_stack.base) + GuardSize;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uintptr_t from = here - low > Window ? here - Window : low;
    __asan_unpoison_memory_region(reinterpret_cast<void*>(from), here - from);
#endif
}

DepthGuard::DepthGuard(int& depth) : m_depth(&depth) {
    if (depth >= MaxWalkDepth || StackIsLow()) {
        if (t_stack.active) ClearDeepStackRedzones();
        throw StackExhausted();
    }
#ifdef REPLICOR_ASAN
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (t_stack.active && here < t_stack.lowestFrame) t_stack.lowestFrame = here;
#endif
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
    // The walk's own frames start near the top; a first guard lowers this at once.
    s.lowestFrame = reinterpret_cast<std::uintptr_t>(s.base) + DeepStackSize;
    __sanitizer_start_switch_fiber(&s.fakeStack, s.base, DeepStackSize);
#endif
#ifdef REPLICOR_TSAN
    if (s.tsanFiber == nullptr) s.tsanFiber = __tsan_create_fiber(0);
    s.tsanCaller = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(s.tsanFiber, 0);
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
