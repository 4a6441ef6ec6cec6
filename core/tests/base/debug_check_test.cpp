// A broken invariant stops a development build with its text and place; a release build does not even
// evaluate the condition.
#include "recorder_core/base/debug_check.hpp"

#include <gtest/gtest.h>

namespace recorder_core::base {
namespace {

bool holds(int& evaluations, bool result) {
    ++evaluations;
    return result;
}

TEST(DebugCheck, AConditionThatHoldsLetsTheProgramGoOn) {
    int evaluations = 0;
    QM_DEBUG_CHECK(holds(evaluations, true), "the condition holds");
    EXPECT_EQ(evaluations, debug_checks ? 1 : 0);
}

TEST(DebugCheckDeathTest, ABrokenInvariantStopsTheProgramWithItsTextAndPlace) {
    if (!debug_checks) {
        int evaluations = 0;
        QM_DEBUG_CHECK(holds(evaluations, false), "never evaluated in a release build");
        EXPECT_EQ(evaluations, 0);
        return;
    }
    EXPECT_DEATH(
        QM_DEBUG_CHECK(1 + 1 == 3, "sums are what they are"),
        R"(debug check failed: sums are what they are \(1 \+ 1 == 3\) at .*debug_check_test\.cpp:[0-9]+)");
}

}  // namespace
}  // namespace recorder_core::base
