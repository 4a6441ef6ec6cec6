// The transcript upload against the CRM stand-in, with the login window played on the recording window
// host: which key is sent, how a refused key is renewed once, the texts of every failure, the claim on the
// call, and what happens when the CRM id cannot be kept.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "quillmoor_lib/backend/backend_commands.hpp"
#include "quillmoor_lib/backend/backend_key.hpp"
#include "quillmoor_lib/commands/command_table.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/upload_set.hpp"
#include "quillmoor_lib/state/wall_clock.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/store/store.hpp"
#include "support/capture_sink.hpp"
#include "support/integration/backend_stand_in.hpp"
#include "support/test_app.hpp"

namespace {

using namespace quillmoor_lib;
using namespace quillmoor_lib::backend;
using namespace std::chrono;
using recorder_core::secrets::Service;
using recorder_core::store::CallId;
using recorder_core::transcript::Segment;
using recorder_core::transcript::SpeakerKey;
using testing_support::BackendStandIn;
using testing_support::eventually;
using testing_support::SentEvent;
using testing_support::TestApp;

// One upload is this single request. A login adds the two lines of `login_lines`, in that order.
const std::string upload_line = "POST /admin/api/phone-transcripts";
const std::vector<std::string> login_lines = {"POST /admin/api-keys", "GET /admin/api/key"};

// `a` is taken by value, so the caller's vector is left unchanged and the joined copy is returned.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fixture for the upload tests. The base URL is passed without a trailing slash, and the
// constructor prepares one call, `call_`, that is ready to upload.
class Upload : public testing::Test {
  protected:
    explicit Upload(std::string mode = "ok")
        : backend_(std::move(mode)), app_(std::nullopt, {.backend_base_url = backend_.url()}) {
        add_backend_commands(commands_);
        call_ = transcribed_call();
    }

    // Builds a call in the state an upload accepts: segments stored, a transcription time set and
    // status Done. The checks use EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    CallId transcribed_call() {
        state::AppState& state = app_.state();
        auto now = state.wall_clock().now_local();
        CallId id = state.store().insert_call("Microsoft Teams", now, "", "").value();
        EXPECT_TRUE(state.store().replace_segments(
            id, std::vector<Segment>{{"Guten Tag", SpeakerKey::remote(1), 0, 1},
                                     {"Hallo", SpeakerKey::me(), 1, 2}}));
        EXPECT_TRUE(state.store().set_transcribed_at(id, now));
        EXPECT_TRUE(state.store().set_status(id, recorder_core::store::CallStatus::Done, std::nullopt));
        return id;
    }

    // Stores `key` for the stand-in, expiring `expires_in` after the app's now.
    void store_key(const std::string& key, seconds expires_in = hours(24 * 30)) {
        ASSERT_TRUE(store_backend_key(app_.state(), {key, app_.wall_clock().now_local().instant + expires_in},
                                      backend_.url(), "admin"));
    }

    // The upload command takes a JSON object with the call id, for example `{"id":3}`.
    commands::CommandAnswer upload(CallId id) {
        return commands_.call(app_.handle(), "upload_transcript", R"({"id":)" + std::to_string(id) + "}");
    }
    // Runs the upload on its own thread, for the cases where it opens the login window and waits
    // on it.
    std::future<commands::CommandAnswer> start_upload(CallId id) {
        return std::async(std::launch::async, [this, id] { return upload(id); });
    }
    std::vector<SentEvent> call_updates() const { return app_.shell().events->sent("call-updated"); }
    std::vector<SentEvent> updates_of(CallId id, std::size_t count) const {
        return std::vector<SentEvent>(count,
                                      SentEvent{"*", "call-updated", R"({"id":)" + std::to_string(id) + "}"});
    }
    std::string stored_crm_transcript_id(CallId id) {
        return app_.raw().text("SELECT crm_transcript_id FROM calls WHERE id = " + std::to_string(id));
    }

    testing_support::CaptureSink log_;
    BackendStandIn backend_;
    TestApp app_;
    commands::CommandTable commands_;
    CallId call_ = 0;
};

// A valid key sends the document once with the key in its header and the segment text in the body.
// CRM id "1" is stored, and a second upload of the call is refused without a request. The key
// never appears in the log.
TEST_F(Upload, AValidKeySendsTheDocumentOnce) {
    store_key(BackendStandIn::valid_key);
    EXPECT_EQ(upload(call_), "null");
    auto requests = backend_.requests();
    ASSERT_EQ(backend_.request_lines(), std::vector<std::string>{upload_line});
    EXPECT_EQ(testing_support::header(requests[0], "X-Admin-Api-Key"), BackendStandIn::valid_key);
    const auto text =
        nlohmann::json::parse(requests[0]["body"].get<std::string>())["text"].get<std::string>();
    EXPECT_NE(text.find("Guten Tag"), std::string::npos) << text;
    EXPECT_EQ(stored_crm_transcript_id(call_), "1");
    EXPECT_EQ(call_updates(), updates_of(call_, 2));
    EXPECT_FALSE(app_.state().uploads().is_uploading(call_));
    EXPECT_EQ(log_.messages("quillmoor_lib::backend", spdlog::level::info),
              std::vector<std::string>{"call " + std::to_string(call_) + ": transcript uploaded (CRM id 1)"});
    // Uploaded to this server: refused from now on.
    EXPECT_EQ(upload(call_), std::unexpected("Bereits hochgeladen"));
    EXPECT_EQ(backend_.requests().size(), 1U);
    EXPECT_EQ(log_.all_text().find(BackendStandIn::valid_key), std::string::npos);
}

// A key with 60 seconds or less left, or already expired, is replaced by a login before sending. A
// key with 61 seconds left is used as it is. Each case uses a new call, because an uploaded call
// is refused.
TEST_F(Upload, AKeyAboutToExpireIsReplacedByALoginFirst) {
    struct Case {
        const char* name;
        seconds expires_in;
        bool logs_in;
    };
    const Case cases[] = {
        {"expires in 60 s", seconds(60), true},
        {"already expired", seconds(-10), true},
        {"expires in 61 s", seconds(61), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallId id = transcribed_call();
        const auto before = static_cast<std::ptrdiff_t>(backend_.requests().size());
        store_key(BackendStandIn::valid_key, c.expires_in);
        auto uploaded = start_upload(id);
        if (c.logs_in) {
            ASSERT_TRUE(testing_support::log_in(*app_.shell().windows, backend_));
        }
        EXPECT_EQ(uploaded.get(), "null");
        auto lines = backend_.request_lines();
        lines.erase(lines.begin(), lines.begin() + before);
        EXPECT_EQ(lines,
                  c.logs_in ? joined(login_lines, {upload_line}) : std::vector<std::string>{upload_line});
        const std::string sent_key = testing_support::header(backend_.requests().back(), "X-Admin-Api-Key");
        // The key sent is always the one stored afterwards. It equals the old key only when no
        // login happened.
        EXPECT_EQ(sent_key, app_.secrets().get(Service::backend));
        EXPECT_EQ(sent_key == BackendStandIn::valid_key, !c.logs_in);
    }
}

TEST_F(Upload, ARefusedKeyIsForgottenAndOneLoginSendsAgain) {
    store_key("crm_unknown_key");
    auto uploaded = start_upload(call_);
    ASSERT_TRUE(testing_support::log_in(*app_.shell().windows, backend_));
    EXPECT_EQ(uploaded.get(), "null");
    EXPECT_EQ(backend_.request_lines(), joined(joined({upload_line}, login_lines), {upload_line}));
    auto new_key = app_.secrets().get(Service::backend);
    ASSERT_TRUE(new_key);
    EXPECT_NE(*new_key, "crm_unknown_key");
    EXPECT_EQ(testing_support::header(backend_.requests().back(), "X-Admin-Api-Key"), *new_key);
    EXPECT_EQ(stored_crm_transcript_id(call_), "1");
    // The refused key was dropped (one "backend-changed"), the new one stored (another).
    EXPECT_EQ(app_.shell().events->sent("backend-changed").size(), 2U);
    EXPECT_EQ(log_.all_text().find(*new_key), std::string::npos);
}

// With no key stored, the upload opens the login window and holds its claim on the call while
// waiting. Closing the window ends the upload with the cancel text, sends the second
// "call-updated" event and logs one warning.
TEST_F(Upload, ALoginClosedByTheUserEndsTheUpload) {
    auto uploaded = start_upload(call_);
    ASSERT_TRUE(eventually([&] { return app_.shell().windows->hooks("backend-login").has_value(); }));
    // A second upload of the same call meanwhile is refused by the claim and tells the page nothing.
    EXPECT_EQ(upload(call_), std::unexpected("Wird bereits hochgeladen"));
    EXPECT_EQ(call_updates(), updates_of(call_, 1));
    ASSERT_TRUE(app_.shell().windows->destroy("backend-login"));
    EXPECT_EQ(uploaded.get(), std::unexpected("Anmeldung abgebrochen"));
    EXPECT_EQ(call_updates(), updates_of(call_, 2));
    EXPECT_TRUE(backend_.requests().empty());
    EXPECT_EQ(
        log_.messages("quillmoor_lib::backend", spdlog::level::warn),
        std::vector<std::string>{"call " + std::to_string(call_) + ": upload failed: Anmeldung abgebrochen"});
}

// Calls that cannot be uploaded are refused before any request. A finished but untranscribed call
// is claimed and released, sending two events. A call still recording is refused without a claim.
// An unknown id is not found. None of these logs a warning.
TEST_F(Upload, RefusalsBeforeAnythingIsSent) {
    state::AppState& state = app_.state();
    const auto now = state.wall_clock().now_local();
    CallId untranscribed = state.store().insert_call("Manuell", now, "", "").value();
    ASSERT_TRUE(state.store().complete_recording(untranscribed, now, false));
    EXPECT_EQ(upload(untranscribed), std::unexpected("Das Gespräch ist noch nicht transkribiert"));
    EXPECT_EQ(call_updates(), updates_of(untranscribed, 2));
    // Clears the recorded events so the next checks count only their own.
    app_.shell().events->clear();
    // A call still being recorded is not even claimed.
    CallId recording = state.store().insert_call("Manuell", now, "", "").value();
    EXPECT_EQ(upload(recording), std::unexpected("Das Gespräch ist noch nicht transkribiert"));
    EXPECT_TRUE(call_updates().empty());
    EXPECT_EQ(upload(4711), std::unexpected("Gespräch nicht gefunden"));
    EXPECT_TRUE(call_updates().empty());
    EXPECT_TRUE(backend_.requests().empty());
    EXPECT_TRUE(log_.messages("quillmoor_lib::backend", spdlog::level::warn).empty());
}

// A trigger makes every write of the CRM id fail after the document was accepted. The error names
// the server's id "1" and warns against uploading again. The call is then refused without a second
// request, although no id is stored.
TEST_F(Upload, TheIdIsKeptOrTheCallIsRefusedForTheRestOfTheRun) {
    store_key(BackendStandIn::valid_key);
    app_.raw().exec(
        "CREATE TRIGGER full_disk BEFORE UPDATE OF crm_transcript_id ON calls "
        "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    auto first = upload(call_);
    ASSERT_FALSE(first);
    EXPECT_TRUE(
        first.error().starts_with("Hochgeladen (ID 1), aber lokal nicht gespeichert: Upload konnte nicht "
                                  "vermerkt werden: "))
        << first.error();
    EXPECT_TRUE(first.error().ends_with(" – nicht erneut hochladen")) << first.error();
    EXPECT_EQ(log_.messages("quillmoor_lib::backend", spdlog::level::err).size(), 1U);
    EXPECT_EQ(upload(call_), std::unexpected("Bereits hochgeladen"));
    EXPECT_EQ(backend_.request_lines(), std::vector<std::string>{upload_line});
}

struct FailureCase {
    const char* mode;
    std::string text;
};

// Prints only the mode, so failure messages name the case by it.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.mode;
}

class UploadFailure : public Upload, public testing::WithParamInterface<FailureCase> {
  protected:
    // The mode must be known while `backend_` is built, so the constructor reads it from the test
    // parameter.
    UploadFailure() : Upload(GetParam().mode) {}
};

// In every failure mode there is one request, the key is kept, no CRM id is stored, the call is
// claimed and released, and one warning carries the same text as the answer.
TEST_P(UploadFailure, EndsWithTheServersTextAndKeepsTheKey) {
    store_key(BackendStandIn::valid_key);
    EXPECT_EQ(upload(call_), std::unexpected(GetParam().text));
    EXPECT_EQ(backend_.request_lines(), std::vector<std::string>{upload_line});
    EXPECT_EQ(app_.secrets().get(Service::backend), BackendStandIn::valid_key);
    EXPECT_EQ(stored_crm_transcript_id(call_), "NULL");
    EXPECT_EQ(call_updates(), updates_of(call_, 2));
    EXPECT_EQ(
        log_.messages("quillmoor_lib::backend", spdlog::level::warn),
        std::vector<std::string>{"call " + std::to_string(call_) + ": upload failed: " + GetParam().text});
}

// The same status codes can give different texts than in a login: for example, "403" here gives
// the generic HTTP error. The name generator produces test names such as "mode_422".
INSTANTIATE_TEST_SUITE_P(
    StandInModes, UploadFailure,
    testing::Values(FailureCase{"422", "Backend hat das Transkript abgelehnt: Text fehlt; 5"},
                    FailureCase{"503",
                                "Backend kann die Anmeldung gerade nicht prüfen – bitte später erneut "
                                "versuchen."},
                    FailureCase{"403", "Backend-Fehler (HTTP 403): Forbidden"},
                    FailureCase{"302", "Backend-Fehler (HTTP 302)"},
                    FailureCase{"malformed", "Backend-Fehler (HTTP 200): unerwartete Antwort"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string("mode_") + info.param.mode; });

class UploadRefusedTwice : public Upload {
  protected:
    UploadRefusedTwice() : Upload("401-uploads") {}
};

// A refusal of the renewed key ends the upload with the invalid-key text rather than a second
// login. The request lines are upload, login, upload. The key and its base URL are both cleared.
TEST_F(UploadRefusedTwice, BothKeysAreForgottenAndThereIsNoThirdSend) {
    store_key(BackendStandIn::valid_key);
    auto uploaded = start_upload(call_);
    ASSERT_TRUE(testing_support::log_in(*app_.shell().windows, backend_));
    EXPECT_EQ(uploaded.get(),
              std::unexpected("Backend-Schlüssel ungültig oder abgelaufen – bitte neu anmelden."));
    EXPECT_EQ(backend_.request_lines(), joined(joined({upload_line}, login_lines), {upload_line}));
    EXPECT_EQ(app_.secrets().get(Service::backend), std::nullopt);
    EXPECT_EQ(app_.state().settings().snapshot().backend_key_base_url, std::nullopt);
}

TEST(UploadUnreachable, TheTransportsTextIsShown) {
    std::string url;
    {
        BackendStandIn gone;
        url = gone.url();
    }
    TestApp app(std::nullopt, {.backend_base_url = url});
    commands::CommandTable commands;
    add_backend_commands(commands);
    state::AppState& state = app.state();
    CallId id = state.store().insert_call("Manuell", state.wall_clock().now_local(), "", "").value();
    ASSERT_TRUE(state.store().replace_segments(id, std::vector<Segment>{{"Hallo", SpeakerKey::me(), 0, 1}}));
    ASSERT_TRUE(state.store().set_transcribed_at(id, state.wall_clock().now_local()));
    ASSERT_TRUE(state.store().set_status(id, recorder_core::store::CallStatus::Done, std::nullopt));
    // A key with no username is accepted for storing.
    ASSERT_TRUE(store_backend_key(state, {"some-key", state.wall_clock().now_local().instant + hours(1)}, url,
                                  std::nullopt));
    auto answer = commands.call(app.handle(), "upload_transcript", R"({"id":)" + std::to_string(id) + "}");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Backend nicht erreichbar: ")) << answer.error();
}

}  // namespace
