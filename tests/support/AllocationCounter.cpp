// Allocation and lock counting for the test programs.
//
// The executable defines malloc, free and friends and the pthread lock functions, so every call in the
// process (ours, Qt's, libstdc++'s) reaches them first. Each one is a small trampoline: on an unmarked thread it
// jumps straight to the next definition (the sanitizer's interceptor, glibc's __libc_ functions, or what
// dlsym(RTLD_NEXT) finds); a marked thread goes through vtest_rt_slow, which counts. Jumping rather than calling
// keeps the caller's return address, which the sanitizers read: ThreadSanitizer decides by it whether a call
// comes from a library it is told to ignore, and reports keep their real stacks.
//
// This file is compiled without sanitizer instrumentation: the allocator is called while the sanitizer runtime
// is still setting itself up, before its shadow memory exists.

#include "support/AllocationCounter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace {

enum class Kind : uint8_t { Allocation, Free, Lock };

// One entry per hooked function, in the order of kHooks and of the trampolines' indexes.
enum Hook : unsigned {
    Hook_malloc,
    Hook_calloc,
    Hook_realloc,
    Hook_reallocarray,
    Hook_memalign,
    Hook_aligned_alloc,
    Hook_posix_memalign,
    Hook_valloc,
    Hook_pvalloc,
    Hook_free,
    Hook_pthread_mutex_lock,
    Hook_pthread_mutex_trylock,
    Hook_pthread_mutex_timedlock,
    Hook_pthread_mutex_clocklock,
    Hook_pthread_rwlock_rdlock,
    Hook_pthread_rwlock_wrlock,
    Hook_pthread_rwlock_tryrdlock,
    Hook_pthread_rwlock_trywrlock,
    Hook_pthread_rwlock_timedrdlock,
    Hook_pthread_rwlock_timedwrlock,
    Hook_pthread_rwlock_clockrdlock,
    Hook_pthread_rwlock_clockwrlock,
    HookCount
};

} // namespace

extern "C" {

struct VtestThreadCounts {
    bool marked;
    size_t allocations;
    size_t frees;
    size_t mutexLocks;
};

// Plain thread-local data (no constructor), so that reaching it never allocates. The trampolines read `marked`.
__attribute__((visibility("hidden"), tls_model("initial-exec"))) __thread VtestThreadCounts vtest_rt_thread;

// The next definition of each hooked function, filled on first use.
__attribute__((visibility("hidden"))) void* vtest_rt_next[HookCount];

__attribute__((visibility("hidden"), used)) void* vtest_rt_slow(unsigned hook, const void* argument);

// Sanitizer runtimes export their interceptors under these names (the newer runtimes with three underscores);
// glibc exports its allocator as __libc_…. Weak: only the ones of this build's runtime are there.
#define VTEST_WEAK(name) void name() __attribute__((weak));
#define VTEST_INTERCEPTOR(name) VTEST_WEAK(__interceptor_##name) VTEST_WEAK(___interceptor_##name)
VTEST_INTERCEPTOR(malloc)
VTEST_INTERCEPTOR(calloc)
VTEST_INTERCEPTOR(realloc)
VTEST_INTERCEPTOR(reallocarray)
VTEST_INTERCEPTOR(memalign)
VTEST_INTERCEPTOR(aligned_alloc)
VTEST_INTERCEPTOR(posix_memalign)
VTEST_INTERCEPTOR(valloc)
VTEST_INTERCEPTOR(pvalloc)
VTEST_INTERCEPTOR(free)
VTEST_INTERCEPTOR(pthread_mutex_lock)
VTEST_INTERCEPTOR(pthread_mutex_trylock)
VTEST_INTERCEPTOR(pthread_mutex_timedlock)
VTEST_INTERCEPTOR(pthread_mutex_clocklock)
VTEST_INTERCEPTOR(pthread_rwlock_rdlock)
VTEST_INTERCEPTOR(pthread_rwlock_wrlock)
VTEST_INTERCEPTOR(pthread_rwlock_tryrdlock)
VTEST_INTERCEPTOR(pthread_rwlock_trywrlock)
VTEST_INTERCEPTOR(pthread_rwlock_timedrdlock)
VTEST_INTERCEPTOR(pthread_rwlock_timedwrlock)
VTEST_INTERCEPTOR(pthread_rwlock_clockrdlock)
VTEST_INTERCEPTOR(pthread_rwlock_clockwrlock)
VTEST_WEAK(__libc_malloc)
VTEST_WEAK(__libc_calloc)
VTEST_WEAK(__libc_realloc)
VTEST_WEAK(__libc_memalign)
VTEST_WEAK(__libc_valloc)
VTEST_WEAK(__libc_pvalloc)
VTEST_WEAK(__libc_free)
VTEST_WEAK(__asan_init)
VTEST_WEAK(__tsan_init)
VTEST_WEAK(__msan_init)
VTEST_WEAK(__lsan_init)
#undef VTEST_INTERCEPTOR
#undef VTEST_WEAK

} // extern "C"

namespace {

using Function = void (*)();

struct HookInfo {
    const char* name;
    Kind kind;
    Function interceptor;
    Function newerInterceptor;
    Function libc; // glibc's own entry, for a build without a sanitizer allocator
};

#define VTEST_ALLOCATOR_HOOK(name, libc)                                                                               \
    { #name, Kind::Allocation, __interceptor_##name, ___interceptor_##name, libc }
#define VTEST_LOCK_HOOK(name)                                                                                          \
    { #name, Kind::Lock, __interceptor_##name, ___interceptor_##name, nullptr }

const HookInfo kHooks[HookCount] = {
    VTEST_ALLOCATOR_HOOK(malloc, __libc_malloc),
    VTEST_ALLOCATOR_HOOK(calloc, __libc_calloc),
    VTEST_ALLOCATOR_HOOK(realloc, __libc_realloc),
    VTEST_ALLOCATOR_HOOK(reallocarray, nullptr),
    VTEST_ALLOCATOR_HOOK(memalign, __libc_memalign),
    VTEST_ALLOCATOR_HOOK(aligned_alloc, __libc_memalign),
    VTEST_ALLOCATOR_HOOK(posix_memalign, nullptr),
    VTEST_ALLOCATOR_HOOK(valloc, __libc_valloc),
    VTEST_ALLOCATOR_HOOK(pvalloc, __libc_pvalloc),
    {"free", Kind::Free, __interceptor_free, ___interceptor_free, __libc_free},
    VTEST_LOCK_HOOK(pthread_mutex_lock),
    VTEST_LOCK_HOOK(pthread_mutex_trylock),
    VTEST_LOCK_HOOK(pthread_mutex_timedlock),
    VTEST_LOCK_HOOK(pthread_mutex_clocklock),
    VTEST_LOCK_HOOK(pthread_rwlock_rdlock),
    VTEST_LOCK_HOOK(pthread_rwlock_wrlock),
    VTEST_LOCK_HOOK(pthread_rwlock_tryrdlock),
    VTEST_LOCK_HOOK(pthread_rwlock_trywrlock),
    VTEST_LOCK_HOOK(pthread_rwlock_timedrdlock),
    VTEST_LOCK_HOOK(pthread_rwlock_timedwrlock),
    VTEST_LOCK_HOOK(pthread_rwlock_clockrdlock),
    VTEST_LOCK_HOOK(pthread_rwlock_clockwrlock),
};

#undef VTEST_ALLOCATOR_HOOK
#undef VTEST_LOCK_HOOK

constexpr int kMaxExcluded = 32;
const void* g_excluded[kMaxExcluded];

[[noreturn]] void die(const char* what, const char* name) {
    auto put = [](const char* s) {
        size_t n = 0;
        while (s[n])
            ++n;
        ssize_t ignored = write(2, s, n);
        (void)ignored;
    };
    put("vtest allocation counter: ");
    put(what);
    put(" ");
    put(name);
    put("\n");
    abort();
}

bool sanitizerOwnsTheAllocator() {
    return __asan_init || __tsan_init || __msan_init || __lsan_init;
}

void* resolve(unsigned hook) {
    const HookInfo& info = kHooks[hook];
    if (info.kind == Kind::Lock) {
        // A runtime linked into the program (clang's) holds its interceptor here, where RTLD_NEXT does not look.
        if (info.interceptor)
            return reinterpret_cast<void*>(info.interceptor);
        if (info.newerInterceptor)
            return reinterpret_cast<void*>(info.newerInterceptor);
        // dlsym takes the loader's lock through glibc's internal entry, not through these hooks.
        if (void* next = dlsym(RTLD_NEXT, info.name))
            return next;
        die("no definition of", info.name);
    }
    if (info.interceptor)
        return reinterpret_cast<void*>(info.interceptor);
    if (info.newerInterceptor)
        return reinterpret_cast<void*>(info.newerInterceptor);
    // Memory from glibc must never reach a sanitizer's free, and dlsym may allocate: neither is a way out here.
    if (sanitizerOwnsTheAllocator())
        die("the sanitizer runtime exports no interceptor for", info.name);
    if (info.libc)
        return reinterpret_cast<void*>(info.libc);
    // Functions glibc exports under no other name; dlsym's own allocations go through malloc, resolved above.
    if (void* next = dlsym(RTLD_NEXT, info.name))
        return next;
    die("no definition of", info.name);
}

bool isExcluded(const void* mutex) {
    for (const void*& slot : g_excluded)
        if (__atomic_load_n(&slot, __ATOMIC_ACQUIRE) == mutex)
            return true;
    return false;
}

} // namespace

// Counts for a marked thread and returns the function to continue with.
extern "C" void* vtest_rt_slow(unsigned hook, const void* argument) {
    void* next = __atomic_load_n(&vtest_rt_next[hook], __ATOMIC_ACQUIRE);
    if (!next) {
        next = resolve(hook);
        __atomic_store_n(&vtest_rt_next[hook], next, __ATOMIC_RELEASE);
    }
    VtestThreadCounts& counts = vtest_rt_thread;
    if (counts.marked) {
        switch (kHooks[hook].kind) {
        case Kind::Allocation:
            ++counts.allocations;
            break;
        case Kind::Free:
            if (argument)
                ++counts.frees;
            break;
        case Kind::Lock:
            if (!isExcluded(argument))
                ++counts.mutexLocks;
            break;
        }
    }
    return next;
}

#if defined(__x86_64__)

// Fast path: an unmarked thread whose next function is known jumps there with every register as it came. The
// slow path keeps the argument registers (no hooked function takes more than four, none takes floating point)
// and jumps to what vtest_rt_slow returns.
asm(R"(
    .macro VTEST_TRAMPOLINE name, index
    .text
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    movq vtest_rt_thread@gottpoff(%rip), %rax
    cmpb $0, %fs:(%rax)
    jne 1f
    movq vtest_rt_next+8*\index(%rip), %rax
    testq %rax, %rax
    jz 1f
    jmp *%rax
1:
    pushq %rdi
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    pushq %rdx
    .cfi_adjust_cfa_offset 8
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    subq $8, %rsp
    .cfi_adjust_cfa_offset 8
    movq %rdi, %rsi
    movl $\index, %edi
    call vtest_rt_slow
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    popq %rcx
    .cfi_adjust_cfa_offset -8
    popq %rdx
    .cfi_adjust_cfa_offset -8
    popq %rsi
    .cfi_adjust_cfa_offset -8
    popq %rdi
    .cfi_adjust_cfa_offset -8
    jmp *%rax
    .cfi_endproc
    .size \name, .-\name
    .endm
)");

#define VTEST_TRAMPOLINE(name, hook)                                                                                   \
    static_assert(hook == Hook_##name, "trampoline index");                                                            \
    asm("VTEST_TRAMPOLINE " #name ", " #hook);

VTEST_TRAMPOLINE(malloc, 0)
VTEST_TRAMPOLINE(calloc, 1)
VTEST_TRAMPOLINE(realloc, 2)
VTEST_TRAMPOLINE(reallocarray, 3)
VTEST_TRAMPOLINE(memalign, 4)
VTEST_TRAMPOLINE(aligned_alloc, 5)
VTEST_TRAMPOLINE(posix_memalign, 6)
VTEST_TRAMPOLINE(valloc, 7)
VTEST_TRAMPOLINE(pvalloc, 8)
VTEST_TRAMPOLINE(free, 9)
VTEST_TRAMPOLINE(pthread_mutex_lock, 10)
VTEST_TRAMPOLINE(pthread_mutex_trylock, 11)
VTEST_TRAMPOLINE(pthread_mutex_timedlock, 12)
VTEST_TRAMPOLINE(pthread_mutex_clocklock, 13)
VTEST_TRAMPOLINE(pthread_rwlock_rdlock, 14)
VTEST_TRAMPOLINE(pthread_rwlock_wrlock, 15)
VTEST_TRAMPOLINE(pthread_rwlock_tryrdlock, 16)
VTEST_TRAMPOLINE(pthread_rwlock_trywrlock, 17)
VTEST_TRAMPOLINE(pthread_rwlock_timedrdlock, 18)
VTEST_TRAMPOLINE(pthread_rwlock_timedwrlock, 19)
VTEST_TRAMPOLINE(pthread_rwlock_clockrdlock, 20)
VTEST_TRAMPOLINE(pthread_rwlock_clockwrlock, 21)

#undef VTEST_TRAMPOLINE

#else
#error "the allocation counter's hooks are written for x86-64"
#endif

// ----- operator new and delete go through malloc and free, so they are counted with them

void* operator new(size_t size) {
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size ? size : 1);
}
void* operator new(size_t size, std::align_val_t alignment) {
    void* p = nullptr;
    const size_t a = std::max(size_t(alignment), sizeof(void*));
    if (posix_memalign(&p, a, size ? size : 1) == 0)
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    void* p = nullptr;
    const size_t a = std::max(size_t(alignment), sizeof(void*));
    return posix_memalign(&p, a, size ? size : 1) == 0 ? p : nullptr;
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

// ----- the counters

namespace vtest {

namespace {
RealTimeCounts current() {
    const VtestThreadCounts& t = vtest_rt_thread;
    return {t.allocations, t.frees, t.mutexLocks};
}
} // namespace

// Resolves every hook while nothing is counted: the first resolution of a lock function calls dlsym, which
// may allocate.
void prepareRealTimeChecks() {
    for (unsigned hook = 0; hook < HookCount; ++hook)
        vtest_rt_slow(hook, nullptr);
}

AllocationCounter::AllocationCounter() : m_start(vtest_rt_thread.allocations), m_wasCounting(vtest_rt_thread.marked) {
    vtest_rt_thread.marked = true;
}
AllocationCounter::~AllocationCounter() {
    vtest_rt_thread.marked = m_wasCounting;
}
size_t AllocationCounter::count() const {
    return vtest_rt_thread.allocations - m_start;
}

void beginCountingAllocations() {
    beginRealTimeCheck();
}
size_t endCountingAllocations() {
    return endRealTimeCheck().allocations;
}

void beginRealTimeCheck() {
    VtestThreadCounts& t = vtest_rt_thread;
    t.allocations = t.frees = t.mutexLocks = 0;
    t.marked = true;
}

RealTimeCounts endRealTimeCheck() {
    vtest_rt_thread.marked = false;
    return current();
}

RealTimeScope::RealTimeScope() : m_start(current()), m_wasMarked(vtest_rt_thread.marked) {
    vtest_rt_thread.marked = true;
}
RealTimeScope::~RealTimeScope() {
    vtest_rt_thread.marked = m_wasMarked;
}
RealTimeCounts RealTimeScope::counts() const {
    const RealTimeCounts now = current();
    return {now.allocations - m_start.allocations, now.frees - m_start.frees, now.mutexLocks - m_start.mutexLocks};
}

void excludeMutexFromRealTimeCounts(const void* mutex) {
    if (!mutex || isExcluded(mutex))
        return;
    for (const void*& slot : g_excluded) {
        const void* empty = nullptr;
        if (__atomic_compare_exchange_n(&slot, &empty, mutex, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return;
    }
    die("more excluded mutexes than", "32");
}

void includeMutexInRealTimeCounts(const void* mutex) {
    if (!mutex)
        return;
    for (const void*& slot : g_excluded) {
        const void* expected = mutex;
        __atomic_compare_exchange_n(&slot, &expected, nullptr, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
}

} // namespace vtest

namespace {
__attribute__((constructor)) void prepareAtLoad() {
    vtest::prepareRealTimeChecks();
}
} // namespace
