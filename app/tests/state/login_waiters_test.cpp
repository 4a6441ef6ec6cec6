// The waiters of the CRM login and the life of its window: one login answers everybody, and the end of one
// window is never taken for the end of another login.
#include "quillmoor_lib/state/login_waiters.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::state;

// Asks with a zero timeout, so it never blocks: true only once the waiter's result has been set,
// which lets a test check that a login is still pending without hanging on get().
bool answered(const std::future<LoginResult>& result) {
    return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Builds the value a cancelled waiter receives, the error branch holding the text of
// login_cancelled, so it can be compared by value with what get() returns.
LoginResult cancelled() {
    return std::unexpected(std::string(login_cancelled));
}

// Only the first registration finds no window and gets open; later ones get focus on the same
// window. resolve_and_close hands the one result to all three and returns the window to destroy,
// after which no waiters are left.
TEST(LoginWaiters, TheFirstCallerOpensTheWindowAndEveryCallerGetsTheSameResult) {
    LoginWaiters waiters;
    auto first = register_login_waiter(waiters);
    auto second = register_login_waiter(waiters);
    auto third = register_login_waiter(waiters);
    EXPECT_EQ(first.step, WindowStep::open);
    EXPECT_EQ(second.step, WindowStep::focus);
    EXPECT_EQ(third.step, WindowStep::focus);
    EXPECT_TRUE(waiters.is_current(first.window));

    EXPECT_EQ(waiters.resolve_and_close(LoginResult("key-1")), first.window);
    EXPECT_EQ(first.result.get(), LoginResult("key-1"));
    EXPECT_EQ(second.result.get(), LoginResult("key-1"));
    EXPECT_EQ(third.result.get(), LoginResult("key-1"));
    EXPECT_FALSE(waiters.has_waiters());
}

// With no completion running, the loss of the current window returns no replacement and answers
// every waiter with the cancellation; the window is then closed, so the next caller opens a new
// one with a different id.
TEST(LoginWaiters, ClosingTheWindowCancelsTheLogin) {
    LoginWaiters waiters;
    auto first = register_login_waiter(waiters);
    auto second = register_login_waiter(waiters);
    EXPECT_EQ(waiters.window_gone(first.window), std::nullopt);
    EXPECT_EQ(first.result.get(), cancelled());
    EXPECT_EQ(second.result.get(), cancelled());
    // The next caller gets a new window.
    auto next = register_login_waiter(waiters);
    EXPECT_EQ(next.step, WindowStep::open);
    EXPECT_NE(next.window, first.window);
}

// The failure text goes to every waiter unchanged, and no window counts as open afterwards, so the
// next registration is told to open one.
TEST(LoginWaiters, AWindowThatCannotBeOpenedAnswersEveryWaiterWithTheError) {
    LoginWaiters waiters;
    auto first = register_login_waiter(waiters);
    auto second = register_login_waiter(waiters);
    waiters.open_failed(first.window, "Anmeldefenster konnte nicht geöffnet werden: kaputt");
    EXPECT_EQ(second.result.get(),
              LoginResult(std::unexpected("Anmeldefenster konnte nicht geöffnet werden: kaputt")));
    EXPECT_EQ(register_login_waiter(waiters).step, WindowStep::open);
}

// While a completion runs, the window's loss does not cancel, and the waiter stays unanswered.
// resolve_and_close returns nothing because the window is already gone, and the key still reaches
// the caller.
TEST(LoginWaiters, ClosingTheWindowWhileTheKeyIsCreatedDoesNotCancelAStoredKey) {
    LoginWaiters waiters;
    auto caller = register_login_waiter(waiters);
    ASSERT_TRUE(waiters.start_finishing());
    EXPECT_EQ(waiters.window_gone(caller.window), std::nullopt);
    EXPECT_FALSE(answered(caller.result));

    EXPECT_EQ(waiters.resolve_and_close(LoginResult("key-1")), std::nullopt);  // nothing left to destroy
    waiters.end_finishing();
    EXPECT_EQ(caller.result.get(), LoginResult("key-1"));
}

// A window lost during a completion that ends without a result is turned into the cancellation
// only at end_finishing, and the completion flag is cleared.
TEST(LoginWaiters, ClosingTheWindowWhileACompletionFailsCancelsWhenItEnds) {
    LoginWaiters waiters;
    auto caller = register_login_waiter(waiters);
    ASSERT_TRUE(waiters.start_finishing());
    waiters.window_gone(caller.window);
    EXPECT_FALSE(answered(caller.result));
    waiters.end_finishing();  // no key came of it
    EXPECT_EQ(caller.result.get(), cancelled());
    EXPECT_FALSE(waiters.finishing());
}

// After resolve_and_close the old window is still dying; a caller arriving then is told to wait,
// not to focus it. Only the first report of that window's end opens a replacement for the late
// caller, and the key of the second login answers it.
TEST(LoginWaiters, ACallerDuringTheDyingWindowGetsANewWindowNotItsCancellation) {
    LoginWaiters waiters;
    auto old_login = register_login_waiter(waiters);
    auto dying = waiters.resolve_and_close(LoginResult("key-1"));
    ASSERT_EQ(dying, old_login.window);

    auto late = register_login_waiter(waiters);
    EXPECT_EQ(late.step, WindowStep::wait);
    EXPECT_FALSE(waiters.is_current(old_login.window));  // its page loads start nothing

    auto next = waiters.window_gone(*dying);
    ASSERT_TRUE(next);
    EXPECT_NE(*next, old_login.window);
    EXPECT_FALSE(answered(late.result));
    EXPECT_TRUE(waiters.is_current(*next));
    // A late second report of the old window changes nothing.
    EXPECT_EQ(waiters.window_gone(*dying), std::nullopt);
    EXPECT_FALSE(answered(late.result));

    EXPECT_EQ(waiters.resolve_and_close(LoginResult("key-2")), next);
    EXPECT_EQ(late.result.get(), LoginResult("key-2"));
}

// start_finishing succeeds only when no completion runs; end_finishing clears the flag so the next
// one can start.
TEST(LoginWaiters, OneCompletionAtATime) {
    LoginWaiters waiters;
    EXPECT_TRUE(waiters.start_finishing());
    EXPECT_FALSE(waiters.start_finishing());
    waiters.end_finishing();
    EXPECT_FALSE(waiters.finishing());
    EXPECT_TRUE(waiters.start_finishing());
}

// The first waiter's future is destroyed before the login resolves; resolving still reaches the
// waiter that stayed.
TEST(LoginWaiters, AWaiterThatWentAwayIsSkipped) {
    LoginWaiters waiters;
    { auto gone = register_login_waiter(waiters); }
    auto staying = register_login_waiter(waiters);
    resolve_login_waiters(waiters, LoginResult("key-1"));
    EXPECT_EQ(staying.result.get(), LoginResult("key-1"));
}

}  // namespace
