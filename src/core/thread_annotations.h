// Clang's thread-safety attributes under short names, so the compiler checks
// which lock guards which member. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QM_THREAD_ATTR(x) __attribute__((x))
#else
// Drops the attribute with its arguments, so annotated declarations still compile elsewhere.
#define QM_THREAD_ATTR(x)
#endif

// These attributes lock nothing at run time; they only feed the analysis that -Wthread-safety
// turns on.
#define CAPABILITY(x) QM_THREAD_ATTR(capability(x))
#define SCOPED_CAPABILITY QM_THREAD_ATTR(scoped_lockable)
#define GUARDED_BY(x) QM_THREAD_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) QM_THREAD_ATTR(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QM_THREAD_ATTR(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QM_THREAD_ATTR(acquired_after(__VA_ARGS__))
// The caller must already hold the lock. Lambdas need it too, as TaskPool's wait predicates do,
// because the analysis checks their bodies separately.
#define REQUIRES(...) QM_THREAD_ATTR(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QM_THREAD_ATTR(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QM_THREAD_ATTR(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QM_THREAD_ATTR(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QM_THREAD_ATTR(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QM_THREAD_ATTR(assert_capability(x))
#define RETURN_CAPABILITY(x) QM_THREAD_ATTR(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QM_THREAD_ATTR(no_thread_safety_analysis)
