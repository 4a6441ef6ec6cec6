// The JSON text of every value the page receives, under Europe/Berlin and UTC: key order, null for absent
// values, the page's time form ("Z" for a zero offset), shortest float texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quillmoor_lib/backend/backend_payloads.hpp"
#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/commands/state_commands.hpp"
#include "quillmoor_lib/recording/recording_payloads.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "recorder_core/read_models/call_read_models.hpp"
#include "support/time_zone.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::commands;
using namespace std::chrono;
using recorder_core::date_time::DateTime;
using testing_support::runs_in_berlin;
namespace read_models = recorder_core::read_models;
namespace store = recorder_core::store;

// The same instant in the local zone.
DateTime local(sys_time<nanoseconds> instant) {
    // Converts the instant to the zone the test process runs in. The same instant therefore prints
    // with a different offset in Berlin and in UTC.
    return recorder_core::date_time::to_local(instant);
}

// 12:07:09.500 UTC on 3 May 2024 falls in Berlin summer time, so it prints as 14:07:09.500+02:00.
// The non-zero milliseconds are kept in the text.
const DateTime started = local(sys_days{2024y / May / 3} + 12h + 7min + 9s + 500ms);
// This instant has no fraction, so its text drops the milliseconds, e.g. 14:08:40+02:00. It lies
// 90.5 s after `started`, and the call rows report duration_secs 90.
const DateTime ended = local(sys_days{2024y / May / 3} + 12h + 8min + 40s);
// 1 December falls in Berlin winter time, so 13:00 UTC prints as 14:00:00+01:00. This contrasts
// with the +02:00 of the May instants.
const DateTime winter = local(sys_days{2024y / December / 1} + 13h);

// The expected text with the times of the zone the test runs in.
std::string in_zone(std::string berlin_text, std::string utc_text) {
    // Only two zones are expected: any zone that runs_in_berlin does not report is given the UTC
    // text.
    return runs_in_berlin() ? berlin_text : utc_text;
}

// A finished, uploaded call with id 3; crm_base_url records the server it was uploaded to. Its
// title holds quotes and an umlaut to check escaping. When that URL differs from the current
// server, the list row treats the call as not uploaded.
store::CallRecord done_call(std::optional<std::string> crm_base_url) {
    return store::CallRecord{
        .id = 3,
        .app = "Microsoft Teams",
        .started_at = started,
        .ended_at = ended,
        .status = store::CallStatus::Done,
        .interrupted = false,
        .error = std::nullopt,
        .transcribed_at = ended,
        .title = "Angebot \"Müller\"",
        .crm_transcript_id = "T-42",
        .uploaded_at = winter,
        .crm_base_url = std::move(crm_base_url),
    };
}

// One golden case: a label, the text that was produced, and the exact text the page must receive.
struct Golden {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(Payloads, GoldenTexts) {
    // Serves both as the current backend server and as the upload server of the detailed call, so
    // that call counts as uploaded there.
    const std::string server = "https://crm.example.invalid";
    // One segment spoken by "remote:2", names given out of order, no merges, language "de". The
    // output sorts speaker_names by byte order, so "remote:10" comes before "remote:2".
    read_models::CallDetail detail = read_models::build_call_detail(
        done_call(server), {{"Hallo", recorder_core::transcript::SpeakerKey::remote(2), 0.5, 1.25}},
        {{"remote:2", "Frau Ast"}, {"me", "Ich selbst"}, {"remote:10", "Herr Zehn"}}, {}, server, "de");
    // Set after building, so the detail text shows "uploading":true.
    detail.uploading = true;
    // Only the three backend fields are changed. The rest of the expected settings text therefore
    // shows the default values.
    recorder_core::settings::Settings settings;
    settings.backend_username = "admin";
    settings.backend_key_expires_at = winter;
    settings.backend_key_base_url = server;

    // Absent values print as null, and so do NaN and infinite levels. Floats print as their
    // shortest round-trip text, with ".0" kept for whole values; for example 1/3 as a float
    // becomes 0.33333334. The call list with another upload server shows ready_to_upload with
    // needs_action true, and its transcript id and upload time are null. A call list puts a
    // newline after each row before the closing bracket.
    const Golden cases[] = {
        {"idle recording state", recording::json_text(state::RecordingState{}), R"({"state":"idle"})"},
        {"running recording state",
         recording::json_text(state::RecordingState{state::RecordingState::Recording{7, "Manuell", started}}),
         in_zone(
             R"({"state":"recording","call_id":7,"app":"Manuell","started_at":"2024-05-03T14:07:09.500+02:00"})",
             R"({"state":"recording","call_id":7,"app":"Manuell","started_at":"2024-05-03T12:07:09.500Z"})")},
        {"pending prompt without end",
         json_text(PendingPrompt{{7, "Microsoft Teams", started, std::nullopt, 0, "de"}, 2}),
         in_zone(
             R"({"id":7,"app":"Microsoft Teams","started_at":"2024-05-03T14:07:09.500+02:00","ended_at":null,)"
             R"("duration_secs":0,"language":"de","more_waiting":2})",
             R"({"id":7,"app":"Microsoft Teams","started_at":"2024-05-03T12:07:09.500Z","ended_at":null,)"
             R"("duration_secs":0,"language":"de","more_waiting":2})")},
        {"no pending prompt", json_text(std::optional<PendingPrompt>{}), "null"},
        {"levels with a failed track and a level that is not a number",
         recording::json_text(state::LevelsPayload{0.1F, std::numeric_limits<float>::quiet_NaN(), {"out"}}),
         R"({"mic":0.1,"out":null,"failed_tracks":["out"]})"},
        {"levels written as the shortest float texts",
         recording::json_text(state::LevelsPayload{1.0F / 3.0F, 1.0F, {}}),
         R"({"mic":0.33333334,"out":1.0,"failed_tracks":[]})"},
        {"silent levels keep their point", recording::json_text(state::LevelsPayload{0.0F, 0.0F, {}}),
         R"({"mic":0.0,"out":0.0,"failed_tracks":[]})"},
        {"infinite device level",
         json_text(recording::DeviceLevels{0.5F, std::numeric_limits<float>::infinity()}),
         R"({"mic":0.5,"out":null})"},
        {"call brief", json_text(CallBrief{3, "Manuell", started, ended, 90, "en"}),
         in_zone(R"({"id":3,"app":"Manuell","started_at":"2024-05-03T14:07:09.500+02:00",)"
                 R"("ended_at":"2024-05-03T14:08:40+02:00","duration_secs":90,"language":"en"})",
                 R"({"id":3,"app":"Manuell","started_at":"2024-05-03T12:07:09.500Z",)"
                 R"("ended_at":"2024-05-03T12:08:40Z","duration_secs":90,"language":"en"})")},
        {"device list",
         recording::json_text(recorder_audio::DeviceList{{{"mic-1", "Mikrofon \"USB\" – Büro"}}, {}}),
         R"({"inputs":[{"id":"mic-1","name":"Mikrofon \"USB\" – Büro"}],"outputs":[]})"},
        {"backend server", json_text(backend::BackendServer{server, server + "/admin/api-keys"}),
         R"({"base_url":"https://crm.example.invalid","keys_url":"https://crm.example.invalid/admin/api-keys"})"},
        {"backend status logged out", json_text(backend::BackendStatus{}),
         R"({"logged_in":false,"username":null,"expires_at":null,"reachable":false})"},
        {"backend status logged in", json_text(backend::BackendStatus{true, "admin", winter, true}),
         in_zone(
             R"({"logged_in":true,"username":"admin","expires_at":"2024-12-01T14:00:00+01:00","reachable":true})",
             R"({"logged_in":true,"username":"admin","expires_at":"2024-12-01T13:00:00Z","reachable":true})")},
        {"call id", json_text(state::CallIdPayload{-5}), R"({"id":-5})"},
        {"message", json_text(backend::MessagePayload{"Fehler – „bitte“ neu laden\n"}),
         R"({"message":"Fehler – „bitte“ neu laden\n"})"},
        {"call list with a call uploaded to another server, one call a line",
         json_text(std::vector{
             read_models::build_call_summary(done_call("https://other.example.invalid"), server)}),
         in_zone(
             R"([{"id":3,"app":"Microsoft Teams","started_at":"2024-05-03T14:07:09.500+02:00","duration_secs":90,)"
             R"("status":"done","list_state":"ready_to_upload","needs_action":true,"interrupted":false,)"
             R"("title":"Angebot \"Müller\"","crm_transcript_id":null,"uploaded_at":null})"
             "\n]",
             R"([{"id":3,"app":"Microsoft Teams","started_at":"2024-05-03T12:07:09.500Z","duration_secs":90,)"
             R"("status":"done","list_state":"ready_to_upload","needs_action":true,"interrupted":false,)"
             R"("title":"Angebot \"Müller\"","crm_transcript_id":null,"uploaded_at":null})"
             "\n]")},
        {"call detail with names in byte order", json_text(detail),
         in_zone(
             R"({"call":{"id":3,"app":"Microsoft Teams","started_at":"2024-05-03T14:07:09.500+02:00",)"
             R"("duration_secs":90,"status":"done","list_state":"done","needs_action":false,"interrupted":false,)"
             R"("title":"Angebot \"Müller\"","crm_transcript_id":"T-42","uploaded_at":"2024-12-01T14:00:00+01:00",)"
             R"("error":null,"transcribed_at":"2024-05-03T14:08:40+02:00"},)",
             R"({"call":{"id":3,"app":"Microsoft Teams","started_at":"2024-05-03T12:07:09.500Z",)"
             R"("duration_secs":90,"status":"done","list_state":"done","needs_action":false,"interrupted":false,)"
             R"("title":"Angebot \"Müller\"","crm_transcript_id":"T-42","uploaded_at":"2024-12-01T13:00:00Z",)"
             R"("error":null,"transcribed_at":"2024-05-03T12:08:40Z"},)") +
             R"("segments":[{"speaker_key":"remote:2","label":"Frau Ast","start":0.5,"end":1.25,"text":"Hallo"}],)"
             R"("speaker_names":{"me":"Ich selbst","remote:10":"Herr Zehn","remote:2":"Frau Ast"},"merges":[],)"
             R"("uploading":true,"audio_available":false,"audio_deleted":false,"language":"de"})"},
        {"settings", json_text(settings),
         std::string(
             R"({"allowlist":["ms-teams.exe","teams.exe","microsip.exe","msedge.exe","chrome.exe","firefox.exe"],)"
             R"("mic_device":null,"output_device":null,"language":"de","deepscript_model":"premium",)"
             R"("vocabulary":["Tschüss","Perfekt","Servus","Moin","Tarnwick"],"retention_days":7,)"
             R"("autostart":true,"start_after_secs":3,"end_after_secs":10,"backend_username":"admin",)") +
             in_zone(R"("backend_key_expires_at":"2024-12-01T14:00:00+01:00",)",
                     R"("backend_key_expires_at":"2024-12-01T13:00:00Z",)") +
             R"("backend_key_base_url":"https://crm.example.invalid"})"},
    };
    // Each case is compared as whole text, so key order, spacing and escaping must all match.
    for (const Golden& c : cases) {
        EXPECT_EQ(c.text, c.expected) << c.name;
    }
}

}  // namespace
