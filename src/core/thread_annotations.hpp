#pragma once
// Clang's thread-safety annotations, and a mutex that carries them, so the
// compiler checks that lock-protected members are touched only under their
// lock (clang with -Wthread-safety). Elsewhere the macros expand to nothing.
// Thread rules: Mutex and MutexLock are std::mutex and std::lock_guard with
// the annotations; a Mutex also serves std::condition_variable_any.
#include <mutex>

#if defined(__clang__)
#define OVRIN_TSA(x) __attribute__((x))
#else
#define OVRIN_TSA(x)
#endif

#define CAPABILITY(x) OVRIN_TSA(capability(x))
#define SCOPED_CAPABILITY OVRIN_TSA(scoped_lockable)
#define GUARDED_BY(x) OVRIN_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) OVRIN_TSA(pt_guarded_by(x))
#define REQUIRES(...) OVRIN_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OVRIN_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OVRIN_TSA(release_capability(__VA_ARGS__))
#define EXCLUDES(...) OVRIN_TSA(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS OVRIN_TSA(no_thread_safety_analysis)

namespace ovrin {

class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

private:
    std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};

}  // namespace ovrin
