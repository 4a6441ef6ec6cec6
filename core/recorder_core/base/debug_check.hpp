#pragma once
// Checks of invariants that a header states in words. QM_DEBUG_CHECK(condition, "what must hold") stops the
// program with both texts and the place when the condition is false, in builds made with QM_DEBUG_CHECKS
// (development and test builds); a release build compiles the check out and never evaluates the condition,
// so a check costs nothing there. A broken invariant is a fault of the program, not of its input: input
// faults are errors handled where they arise. Keep checks out of loops that run per sample or per byte.
#include <source_location>

namespace recorder_core::base {

#ifdef QM_DEBUG_CHECKS
inline constexpr bool debug_checks = true;
#else
inline constexpr bool debug_checks = false;
#endif

// Writes "debug check failed: <what must hold> (<condition>) at <file>:<line>" to standard error and aborts.
[[noreturn]] void debug_check_failed(const char* condition, const char* what_must_hold,
                                     std::source_location where = std::source_location::current());

}  // namespace recorder_core::base

#ifdef QM_DEBUG_CHECKS
#define QM_DEBUG_CHECK(condition, what_must_hold) \
    ((condition) ? static_cast<void>(0)           \
                 : ::recorder_core::base::debug_check_failed(#condition, what_must_hold))
#else
// Still compiled, so a name used only by checks stays used, but never evaluated.
#define QM_DEBUG_CHECK(condition, what_must_hold) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif
