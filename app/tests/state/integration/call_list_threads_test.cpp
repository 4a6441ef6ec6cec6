// The kept call list read by two threads at once while the program's other threads write calls: transcription
// runs, a recording by hand starts and ends, calls are discarded. Each writer marks its calls as changed, so
// every read rewrites part of the list; under ThreadSanitizer any access to the list outside its lock, on any
// of these threads, is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/processing/deletion.hpp"
#include "quillmoor_lib/processing/processing.hpp"
#include "quillmoor_lib/recording/recording.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/processing_set.hpp"
#include "quillmoor_lib/state/prompt_queue.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/store/store.hpp"
#include "support/back_dated_calls.hpp"
#include "support/eventually.hpp"
#include "support/integration/pulse_app.hpp"
#include "support/speech_track.hpp"

namespace quillmoor_lib::state {
namespace {

using namespace std::chrono_literals;
using app_testing::PulseApp;
using audio_testing::eventually;
using recorder_core::store::CallId;
using recorder_core::store::CallStatus;

// Calls that wait for a decision, with speech on both tracks.
std::vector<CallId> waiting_calls(PulseApp& rig, int count) {
    std::vector<CallId> ids;
    for (int i = 0; i < count; ++i) {
        const auto call = testing_support::add_back_dated_call(
            rig.state().store(), rig.state().recordings_dir(), rig.app().wall_clock().now_local(),
            {.status = CallStatus::AwaitingDecision, .started_ago = 10min + i * 1s, .ended_ago = 8min});
        testing_support::write_speech_track(call.mic_path, "Guten Tag, hier spricht Anna Berger.");
        testing_support::write_speech_track(call.out_path, "Hallo Frau Berger.");
        rig.state().prompts().enqueue(call.id);
        ids.push_back(call.id);
    }
    return ids;
}

// Reads the list over and over on a thread of its own until told to stop; counts the reads that failed.
class ListReader {
  public:
    explicit ListReader(AppState& state)
        : thread_([this, &state](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (!commands::list_calls(state)) {
                      failures_.fetch_add(1);
                  }
                  reads_.fetch_add(1);
              }
          }) {}
    std::size_t reads() const { return reads_.load(); }
    std::size_t failures() const { return failures_.load(); }

  private:
    std::atomic<std::size_t> reads_{0};
    std::atomic<std::size_t> failures_{0};
    std::jthread thread_;
};

TEST(CallListThreads, TwoReadersBesideTranscriptionRecordingAndDeletion) {
    PulseApp rig;
    auto& state = rig.state();
    // Transcription reaches a port nothing listens on: each run converts its tracks, writes its call as
    // processing and then as failed, and notifies.
    ASSERT_TRUE(rig.app().secrets().set(recorder_core::secrets::Service::deepscript, "key").has_value());
    const auto transcribed = waiting_calls(rig, 3);
    const auto discarded = waiting_calls(rig, 3);

    ListReader first(state);
    ListReader second(state);
    ASSERT_TRUE(eventually([&] { return first.reads() > 0 && second.reads() > 0; }));

    for (const CallId id : transcribed) {
        ASSERT_TRUE(processing::start_processing(rig.handle(), id, false, "de").has_value());
    }
    const auto manual = recording::start_manual_recording_command(rig.handle());
    ASSERT_TRUE(manual) << manual.error().text;
    for (const CallId id : discarded) {
        ASSERT_TRUE(processing::discard_call_command(rig.handle(), id).has_value());
    }
    ASSERT_TRUE(eventually([&] {
        return rig.shell().notifier->shown().size() >= transcribed.size() && !state.processing().any();
    }));
    ASSERT_TRUE(recording::stop_recording_command(rig.handle()).has_value());
    const std::size_t reads_at_stop = first.reads() + second.reads();
    ASSERT_TRUE(eventually([&] { return first.reads() + second.reads() > reads_at_stop + 2; }))
        << "the readers go on after the last write";

    EXPECT_EQ(first.failures() + second.failures(), 0u);
    const auto listed = commands::list_calls(state);
    ASSERT_TRUE(listed);
    for (const CallId id : transcribed) {
        EXPECT_NE(listed->find(fmt::format("\"id\":{},", id)), std::string::npos) << id;
    }
    for (const CallId id : discarded) {
        EXPECT_EQ(listed->find(fmt::format("\"id\":{},", id)), std::string::npos) << id;
    }
    EXPECT_NE(listed->find(fmt::format("\"id\":{},", *manual)), std::string::npos);
}

}  // namespace
}  // namespace quillmoor_lib::state
