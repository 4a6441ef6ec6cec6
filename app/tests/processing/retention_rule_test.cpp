// Which calls a retention pass selects, and the re-check of one freshly loaded row against the pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillmoor_lib/processing/retention_rule.hpp"
#include "quillmoor_lib/processing/retention_schedule.hpp"

namespace quillmoor_lib::processing {
namespace {

using namespace std::chrono_literals;
using recorder_core::date_time::DateTime;
using recorder_core::date_time::parse_rfc3339;
using recorder_core::store::CallRecord;
using recorder_core::store::CallStatus;
using Kind = RetentionCandidate::Kind;

// Checks which calls select_expired picks, how still_expired re-checks one row against a finished
// pass, and when RetentionSchedule says a pass is due. Every record is built relative to the fixed
// `now`, so each age is an exact nanosecond offset and no live clock is read. call() gives every
// record id 7 and a start 400 days back. The cases then differ only in status and the one time
// field they set. selection_cases pairs each record with its expected candidate list, and the
// first test runs each record alone through a span of one.
const DateTime now = parse_rfc3339("2026-12-13T12:00:00+01:00").value();

// Keeps now's offset, so the result differs from now only by `age`. A negative age gives a time
// after now, as the `future` case uses.
DateTime before_now(std::chrono::nanoseconds age) {
    return DateTime{now.instant - age, now.offset};
}

CallRecord call(CallStatus status) {
    CallRecord record;
    record.id = 7;
    record.status = status;
    // A start 400 days back is older than every period used here, so any case that is kept shows
    // the rule is not counting from the start.
    record.started_at = before_now(400 * 24h);
    return record;
}

CallRecord done_transcribed(std::chrono::nanoseconds age) {
    auto record = call(CallStatus::Done);
    record.transcribed_at = before_now(age);
    return record;
}

CallRecord awaiting_ended(std::chrono::nanoseconds age) {
    auto record = call(CallStatus::AwaitingDecision);
    record.ended_at = before_now(age);
    return record;
}

struct SelectionCase {
    std::string name;
    CallRecord record;
    std::vector<RetentionCandidate> expected;
};

std::vector<SelectionCase> selection_cases() {
    const std::vector<RetentionCandidate> none;
    // The expected candidates carry id 7 because call() gives that id to every record.
    const std::vector audio{RetentionCandidate{Kind::DeleteAudio, 7}};
    const std::vector whole{RetentionCandidate{Kind::DeleteCall, 7}};
    auto deleted_already = done_transcribed(30 * 24h);
    deleted_already.audio_deleted = true;
    auto awaiting_without_end = call(CallStatus::AwaitingDecision);
    auto done_without_transcript_time = call(CallStatus::Done);
    done_without_transcript_time.ended_at = before_now(30 * 24h);
    auto old_start_recent_end = awaiting_ended(1h);
    auto transcribed_but_failed_later = done_transcribed(30 * 24h);
    transcribed_but_failed_later.status = CallStatus::Failed;
    auto in_another_zone = done_transcribed(7 * 24h);
    // Only the offset changes; the instant stays exactly seven days back. The case therefore
    // expects `none`, the same as the exactly-the-period case, which shows age is measured between
    // instants.
    in_another_zone.transcribed_at->offset = -5h;
    // A negative age puts the transcription an hour after now. A time in the future must not count
    // as expired.
    auto future = done_transcribed(-1h);
    // The cases at exactly 7*24h and at 7*24h+1ns pin the boundary: an age equal to the period
    // keeps the call, and any longer age selects it.
    return {
        {"done, transcribed exactly the period ago, keeps its audio", done_transcribed(7 * 24h), none},
        {"done, transcribed a nanosecond more than the period ago", done_transcribed(7 * 24h + 1ns), audio},
        {"done, transcribed a second more than the period ago", done_transcribed(7 * 24h + 1s), audio},
        {"done with its audio already deleted", deleted_already, none},
        {"done without a transcription time", done_without_transcript_time, none},
        {"awaiting, ended a second more than the period ago", awaiting_ended(7 * 24h + 1s), whole},
        {"awaiting, ended exactly the period ago", awaiting_ended(7 * 24h), none},
        {"awaiting without an end", awaiting_without_end, none},
        {"awaiting counts from the end, not the start", old_start_recent_end, none},
        {"failed, however old", transcribed_but_failed_later, none},
        {"recording, however old", call(CallStatus::Recording), none},
        {"processing, however old", call(CallStatus::Processing), none},
        {"another offset does not shift the age", in_another_zone, none},
        {"a time in the future", future, none},
    };
}

TEST(SelectExpired, ChoosesByStatusAndAgeStrictlyBeyondThePeriod) {
    for (const auto& c : selection_cases()) {
        // The period is given in days (7). The single-record span isolates each case, and the
        // streamed name identifies the failing case.
        EXPECT_EQ(select_expired(std::span(&c.record, 1), now, 7), c.expected) << c.name;
    }
}

TEST(SelectExpired, KeepsTheOrderOfTheCallsAndComputesLongPeriodsWithoutOverflow) {
    // With a 3650-day period, the ages of 3651 and 3649 days sit one day on either side of the
    // boundary, where the period in nanoseconds is far larger than in the tests above.
    auto audio = done_transcribed(3651 * 24h);
    audio.id = 3;
    auto whole = awaiting_ended(3651 * 24h);
    whole.id = 2;
    auto young = done_transcribed(3649 * 24h);
    young.id = 1;
    // The ids run 3, 1, 2 in input order. The expected {3, 2} therefore follows the input order,
    // not id order, which would put 2 first.
    const std::vector calls{audio, young, whole};

    EXPECT_EQ(select_expired(calls, now, 3650),
              (std::vector<RetentionCandidate>{{Kind::DeleteAudio, 3}, {Kind::DeleteCall, 2}}));
}

TEST(StillExpired, HoldsOnlyWhileTheRowIsStillSelectedAsTheSameCandidate) {
    // A RetentionCheck holds the pass's now, its period in days and the candidate it chose.
    // still_expired holds only if the freshly loaded row yields that same candidate again.
    const RetentionCheck audio_check{now, 7, {Kind::DeleteAudio, 7}};
    auto retried = done_transcribed(8 * 24h);
    // The row is still eight days past transcription, but its status is no longer Done, so it is
    // no longer an audio candidate.
    retried.status = CallStatus::Processing;
    // Transcribed again an hour ago, so its age is now well inside the period.
    auto transcribed_again = done_transcribed(1h);

    EXPECT_TRUE(still_expired(audio_check, done_transcribed(8 * 24h)));
    EXPECT_FALSE(still_expired(audio_check, retried));
    EXPECT_FALSE(still_expired(audio_check, transcribed_again));
    EXPECT_FALSE(still_expired(audio_check, awaiting_ended(8 * 24h))) << "selected, but as another kind";
    EXPECT_FALSE(still_expired(RetentionCheck{now, 7, {Kind::DeleteAudio, 8}}, done_transcribed(8 * 24h)))
        << "another call";
    // Eight days is inside a 30-day period, so the same row is not selected under the longer
    // period.
    EXPECT_FALSE(still_expired(RetentionCheck{now, 30, {Kind::DeleteAudio, 7}}, done_transcribed(8 * 24h)))
        << "a longer period";
}

TEST(RetentionSchedule, RunsAtOnceThenHourlyAndWhenTheClockWentBack) {
    const auto start = now.instant;
    RetentionSchedule schedule;
    // A fresh schedule has no previous pass, so its first look is due at once.
    EXPECT_TRUE(schedule.due(start)) << "the first look";
    // The instant recorded here is where the next hour counts from.
    schedule.pass_started(start);

    EXPECT_FALSE(schedule.due(start));
    EXPECT_FALSE(schedule.due(start + 3599s));
    // 3599 s after the pass is not due and 3600 s is, so a full hour makes the next pass due,
    // boundary included.
    EXPECT_TRUE(schedule.due(start + 3600s));
    // Any instant before the recorded pass start counts as due, so a clock set back never waits
    // for the hour.
    EXPECT_TRUE(schedule.due(start - 1s)) << "the clock went back";
    EXPECT_TRUE(schedule.due(start - 1h));
}

}  // namespace
}  // namespace quillmoor_lib::processing
