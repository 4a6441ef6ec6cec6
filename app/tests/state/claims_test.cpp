// The busy claims under contention and their release on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "quillmoor_lib/backend/upload.hpp"
#include "quillmoor_lib/processing/processing_guard.hpp"
#include "quillmoor_lib/recording/recording_lifecycle.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/recording_slot.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/runtime/executor.hpp"
#include "recorder_core/store/store.hpp"
#include "support/idle_recording.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::state;
using recorder_core::store::CallId;
using testing_support::TestApp;

// Each of the 8 racers tries 400 times, so a race makes at least 3200 claim attempts.
constexpr int racers = 8;
constexpr int rounds = 400;
// refusal is the text a caller passes for a filled recording slot; devices_taken is what
// claim_devices answers when another claim already holds the devices, whatever text the caller
// passed.
constexpr std::string_view refusal = "Es läuft bereits eine Aufnahme";
constexpr std::string_view devices_taken = "Die Audiogeräte werden gerade getestet oder gestartet";

// A recorded call awaiting the decision.
CallId insert_call(AppState& state) {
    // The row is inserted and then completed at the same instant, leaving it past recording so
    // begin_upload accepts it, unlike a row that is only inserted.
    const auto now = state.wall_clock().now_local();
    const CallId id = state.store().insert_call("teams.exe", now, "", "").value();
    EXPECT_TRUE(state.store().complete_recording(id, now, false));
    return id;
}

// Runs `body(racer)` on `racers` threads that start together.
template <typename Body>
void race(Body body) {
    // go holds every thread until all have been created, so the bodies start as close together as
    // possible.
    std::atomic<bool> go{false};
    std::vector<std::jthread> threads;
    for (int racer = 0; racer < racers; ++racer) {
        // racer is captured by value because the loop variable changes; everything else is by
        // reference.
        threads.emplace_back([&, racer] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            body(racer);
        });
    }
    // There is no explicit join: the jthreads join as the vector is destroyed on return, so race
    // returns only after every body has finished.
    go = true;
}

TEST(DevicesClaim, OneHolderAtATimeWhileARecordingComesAndGoes) {
    TestApp app;
    std::optional<ActiveRecording> recording = testing_support::idle_recording(app.dir() / "recordings", 1);
    // The slot is filled and emptied a fixed number of times, staying a moment in each state, and the
    // racers claim until the toggling is over, so claims meet both an empty and a filled slot.
    std::atomic<bool> toggling{true};
    std::jthread slot_toggler([&] {
        for (int toggle = 0; toggle < 300; ++toggle) {
            // put moves the recording into the slot and take gives it back; re-emplacing it keeps
            // a value for the next put. 300 toggles with two 50 µs sleeps take at least 30 ms.
            app.state().recording().put(std::move(*recording));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            auto taken = app.state().recording().take();
            recording.emplace(std::move(*taken));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        toggling = false;
    });

    std::atomic<int> holders{0};
    std::atomic<int> granted{0};
    std::set<std::string> texts;
    std::mutex texts_mutex;
    race([&](int) {
        // A racer stops only after its 400 attempts and once toggling is over, so a late start
        // still meets both slot states.
        for (int round = 0; round < rounds || toggling.load(); ++round) {
            // The claim lives until the end of the iteration; its destruction is the release.
            auto claim = app.state().recording().claim_devices(refusal);
            if (!claim) {
                std::lock_guard lock(texts_mutex);
                texts.insert(claim.error().text);
                continue;
            }
            // ++holders gives the new count, so 1 means no other racer held a claim at that
            // moment; the yield widens the window for an overlap.
            EXPECT_EQ(++holders, 1);
            ++granted;
            std::this_thread::yield();
            --holders;
        }
    });
    slot_toggler.join();

    EXPECT_GT(granted.load(), 0);
    for (const auto& text : texts) {
        // Each refusal comes either from the recording in the slot or from another racer's claim.
        EXPECT_TRUE(text == refusal || text == devices_taken) << text;
    }
    // The toggler's last step took the recording back, so it sits in the optional and the slot is
    // empty.
    ASSERT_TRUE(recording.has_value());
    EXPECT_FALSE(app.state().is_busy()) << "the flag must be false after every release";
}

TEST(DevicesClaim, RefusalsLeaveTheFlagToItsHolder) {
    TestApp app;
    {
        auto first = app.state().recording().claim_devices(refusal);
        ASSERT_TRUE(first);
        // A claim refused because another claim is held answers devices_taken and kind
        // devices_busy, not the text passed here.
        auto second = app.state().recording().claim_devices("Während einer Aufnahme ist kein Test möglich");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text, devices_taken);
        // The detection loop tells this refusal apart by its kind, not by its German text.
        EXPECT_EQ(second.error().kind, AppError::Kind::devices_busy);
        EXPECT_TRUE(app.state().is_busy()) << "the first claim still holds the devices";
    }
    // Leaving the block destroys first, which releases the devices.
    EXPECT_FALSE(app.state().is_busy());

    // With a recording in the slot, the refusal carries the caller's own text and kind other.
    app.state().recording().put(testing_support::idle_recording(app.dir() / "recordings", 1));
    auto during_recording =
        app.state().recording().claim_devices("Während einer Aufnahme ist kein Test möglich");
    ASSERT_FALSE(during_recording);
    EXPECT_EQ(during_recording.error().text, "Während einer Aufnahme ist kein Test möglich");
    EXPECT_EQ(during_recording.error().kind, AppError::Kind::other);
    auto taken = app.state().recording().take();
    // After take the slot is empty, so a busy flag here could only come from the refused claim.
    EXPECT_FALSE(app.state().is_busy()) << "a claim refused for a recording clears the flag again";
    // The claim returned here is a temporary, released at the end of the statement.
    EXPECT_TRUE(app.state().recording().claim_devices(refusal));
}

TEST(ProcessingSet, OneTaskOwnsACallAndItsGuardReleasesIt) {
    TestApp app;
    std::atomic<int> holders{0};
    std::atomic<int> granted{0};
    race([&](int) {
        for (int round = 0; round < rounds; ++round) {
            // Only a successful try_begin is followed by a guard, and the guard's destruction at
            // the end of the iteration frees call 7.
            if (!app.state().processing().try_begin(7)) {
                continue;
            }
            processing::ProcessingGuard guard(app.handle(), 7);
            EXPECT_EQ(++holders, 1);
            ++granted;
            --holders;
        }
    });
    EXPECT_GT(granted.load(), 0);
    EXPECT_FALSE(app.state().is_busy());
}

TEST(ProcessingSet, ADroppedTaskReleasesItsCall) {
    TestApp app;
    // The claim is taken on the test thread; the guard kept in the task's captures releases it
    // once the task drops them.
    ASSERT_TRUE(app.state().processing().try_begin(7));
    std::atomic<bool> waiting{false};
    auto task =
        app.handle().executor().spawn([guard = std::make_shared<processing::ProcessingGuard>(app.handle(), 7),
                                       &waiting](std::stop_token stop) {
            waiting = true;
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
        });
    // Waits until the task is running, so the checks below see the claim held.
    while (!waiting) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(app.state().processing().try_begin(7)) << "the task holds the call";
    EXPECT_TRUE(app.state().is_busy());
    // The stop request ends the task's loop; once wait returns, its captures, and with them the
    // guard, are gone.
    task.request_stop();
    task.wait();
    EXPECT_TRUE(app.state().processing().try_begin(7)) << "dropping the task released the call";
}

TEST(UploadingSet, OneUploadOwnsACallUnderContention) {
    TestApp app;
    CallId id = insert_call(app.state());
    std::atomic<int> holders{0};
    std::atomic<int> granted{0};
    std::set<std::string> texts;
    std::mutex texts_mutex;
    race([&](int) {
        for (int round = 0; round < rounds; ++round) {
            // The guard's destruction at the end of each iteration clears the call from the
            // uploading set.
            auto guard = backend::begin_upload(app.state(), id);
            if (!guard) {
                std::lock_guard lock(texts_mutex);
                texts.insert(guard.error().text);
                continue;
            }
            EXPECT_TRUE(app.state().uploads().is_uploading(id));
            EXPECT_EQ(++holders, 1);
            ++granted;
            --holders;
        }
    });
    EXPECT_GT(granted.load(), 0);
    // At most one distinct refusal text may appear, the "already uploading" one.
    EXPECT_LE(texts.size(), 1U);
    if (!texts.empty()) {
        EXPECT_EQ(*texts.begin(), "Wird bereits hochgeladen");
    }
    EXPECT_FALSE(app.state().uploads().is_uploading(id));
}

TEST(UploadingSet, TheGuardIsReleasedWhenTheUploadFails) {
    TestApp app;
    CallId id = insert_call(app.state());
    // The exception destroys the guard while unwinding, and the begin_upload after the catch shows
    // the release happens on that path too.
    try {
        auto guard = backend::begin_upload(app.state(), id);
        ASSERT_TRUE(guard);
        // A second begin while the first guard lives is refused.
        EXPECT_EQ(backend::begin_upload(app.state(), id).error().text, "Wird bereits hochgeladen");
        throw std::runtime_error("upload failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(backend::begin_upload(app.state(), id));
}

TEST(UploadingSet, RefusesWhatIsAlreadyUploadedHere) {
    TestApp app;
    AppState& state = app.state();
    CallId here = insert_call(state);
    CallId elsewhere = insert_call(state);
    CallId unsaved = insert_call(state);
    // This row is inserted but never completed, so it still counts as recording.
    CallId recording = state.store().insert_call("teams.exe", state.wall_clock().now_local(), "", "").value();
    auto now = state.wall_clock().now_local();
    // here is marked uploaded to the state's own server and elsewhere to another one.
    ASSERT_TRUE(state.store().set_crm_upload(here, "T-1", state.backend_base_url(), now));
    ASSERT_TRUE(state.store().set_crm_upload(elsewhere, "T-2", "https://other.example.invalid", now));
    // unsaved is only remembered by the uploading set; its row in the store has no upload.
    state.uploads().remember_unsaved(unsaved);

    struct Case {
        const char* name;
        CallId id;
        std::optional<std::string> refusal;
    };
    // Only uploads to this state's backend_base_url refuse, so elsewhere is accepted; an accepted
    // guard lives only until the end of its iteration. Id 999 has no row.
    for (const Case& c : {
             Case{"uploaded to this server", here, "Bereits hochgeladen"},
             Case{"uploaded to another server", elsewhere, std::nullopt},
             Case{"uploaded but not recorded in this run", unsaved, "Bereits hochgeladen"},
             Case{"no such call", 999, "Gespräch nicht gefunden"},
             Case{"a row still recording", recording, "Das Gespräch ist noch nicht transkribiert"},
         }) {
        auto guard = backend::begin_upload(state, c.id);
        if (c.refusal) {
            ASSERT_FALSE(guard) << c.name;
            EXPECT_EQ(guard.error().text, *c.refusal) << c.name;
        } else {
            EXPECT_TRUE(guard) << c.name;
        }
    }
}

// The end of a recording deletes its row without asking the uploading set (a discard, a failed start): a
// call held for upload is never deleted, so such a call is never held.
TEST(UploadingSet, TheRunningRecordingIsNotClaimedAndItsDiscardLeavesNoClaimBehind) {
    TestApp app;
    AppState& state = app.state();
    // The row is never completed, and its recording sits in the slot under the same id.
    const CallId id = state.store().insert_call("teams.exe", state.wall_clock().now_local(), "", "").value();
    state.recording().put(testing_support::idle_recording(app.dir() / "recordings", id));

    auto upload = backend::begin_upload(state, id);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().text, "Das Gespräch ist noch nicht transkribiert");
    EXPECT_FALSE(state.uploads().is_uploading(id));

    // The discard deletes the row; since the upload was refused, no claim on it remains.
    auto discarded = recording::discard_current_recording(state);
    ASSERT_TRUE(discarded && discarded->outcome);
    // value() gives an empty optional: the row is gone.
    EXPECT_EQ(state.store().call_by_id(id).value(), std::nullopt);
}

TEST(UploadingSet, MarkUploadedStoresTheIdThisServerAndNow) {
    TestApp app;
    AppState& state = app.state();
    CallId id = insert_call(state);
    // Moving the test clock three hours makes uploaded_at show the clock's current time, not the
    // time the call was inserted.
    app.wall_clock().advance(std::chrono::hours(3));
    ASSERT_TRUE(backend::mark_uploaded(state, id, "T-9"));
    auto call = state.require_call(id).value();
    EXPECT_EQ(call.crm_transcript_id, "T-9");
    EXPECT_EQ(call.crm_base_url, state.backend_base_url());
    EXPECT_EQ(call.uploaded_at, state.wall_clock().now_local());
    // Once marked, a call is refused as already uploaded.
    EXPECT_EQ(backend::begin_upload(state, id).error().text, "Bereits hochgeladen");
    // An id with no row fails with "not found".
    EXPECT_EQ(backend::mark_uploaded(state, 999, "T-9").error().text, "Gespräch nicht gefunden");
}

}  // namespace
