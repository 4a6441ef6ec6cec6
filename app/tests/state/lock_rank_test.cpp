// The lock-order check: every nesting the state uses passes, and an order that could deadlock aborts; so does
// reaching a shell seam with a lock of the state held.
#include <gtest/gtest.h>

#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/ranked_lock.hpp"
#include "recorder_core/base/debug_check.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_root.hpp"
#include "support/test_app.hpp"

namespace {

using quillmoor_lib::state::Guarded;
using quillmoor_lib::state::LockRank;
using quillmoor_lib::state::RankedMutex;

struct Locks {
    Guarded<int> processing{LockRank::processing_set};
    Guarded<int> uploading{LockRank::uploading_set};
    Guarded<int> leases{LockRank::playback_leases};
    Guarded<int> queue{LockRank::prompt_queue};
    RankedMutex backend_key{LockRank::backend_key};
    Guarded<int> settings{LockRank::settings};
    Guarded<int> detector{LockRank::detector};
    Guarded<int> slot{LockRank::recording_slot};
};

TEST(LockRank, TheNestingsOfTheStatePass) {
    Locks locks;
    {
        auto processing = locks.processing.lock();
        auto uploading = locks.uploading.lock();
        auto leases = locks.leases.lock();
    }
    {
        auto queue = locks.queue.lock();
        auto settings = locks.settings.lock();
    }
    {
        auto key = locks.backend_key.lock();
        auto settings = locks.settings.lock();
        auto detector = locks.detector.lock();
    }
    auto slot = locks.slot.lock();
    SUCCEED();
}

TEST(LockRank, ALockIsReleasedDuringUnwinding) {
    Locks locks;
    try {
        auto settings = locks.settings.lock();
        throw std::runtime_error("failed while holding the settings");
    } catch (const std::runtime_error&) {
    }
    // Taking an outer lock now would abort if the settings were still recorded as held.
    auto queue = locks.queue.lock();
    auto settings = locks.settings.lock();
    EXPECT_EQ(*settings, 0);
}

using LockRankDeathTest = testing::Test;

TEST(LockRankDeathTest, AForbiddenOrderAborts) {
    if (!quillmoor_lib::state::lock_ranks::checked()) {
        GTEST_SKIP() << "built without QM_LOCK_RANK_CHECK";
    }
    struct Case {
        const char* name;
        void (*nest)(Locks&);
        const char* message;
    };
    const Case cases[] = {
        {"settings before the prompt queue",
         [](Locks& l) {
             auto settings = l.settings.lock();
             auto queue = l.queue.lock();
         },
         "prompt queue taken while holding settings"},
        {"the recording slot beside another lock",
         [](Locks& l) {
             auto processing = l.processing.lock();
             auto slot = l.slot.lock();
         },
         "recording slot taken while holding processing set"},
        {"another lock inside the recording slot",
         [](Locks& l) {
             auto slot = l.slot.lock();
             auto detector = l.detector.lock();
         },
         "detector taken while holding recording slot"},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                Locks locks;
                c.nest(locks);
            },
            c.message)
            << c.name;
    }
}

// A seam's query waits for the UI thread, which may itself wait for that lock in an inline command.
TEST(LockRankDeathTest, AShellSeamReachedUnderALockOfTheStateStops) {
    if (!recorder_core::base::debug_checks || !quillmoor_lib::state::lock_ranks::checked()) {
        GTEST_SKIP() << "built without QM_DEBUG_CHECKS or QM_LOCK_RANK_CHECK";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the test app runs threads of its own
    testing_support::TempDir children;
    testing_support::TempRootIn children_files(children.path());
    testing_support::TestApp app;
    EXPECT_DEATH(
        {
            auto processing = app.state().processing().lock();
            (void)app.handle().windows();
        },
        "a shell seam is called without a lock of the state held");
    (void)app.handle().windows();  // without a lock held nothing stops
}

}  // namespace
