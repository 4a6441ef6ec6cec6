// The speech-to-text client against the local DeepScript stand-in (test_servers/deepscript_stand_in.py), with
// the polling pauses and the one-hour deadline in virtual time.
#include "recorder_core/transcribe/deepscript/deepscript_client.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/http/default_http_client.hpp"
#include "support/capture_sink.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace recorder_core::transcribe::deepscript {
namespace {

using namespace std::chrono_literals;
using http::EmptyBody;
using http::HttpMethod;
using http::JsonBody;
using nlohmann::json;
using testing::ElementsAre;
using testing_support::LocalServer;
using testing_support::source_path;
using testing_support::TempDir;
using testing_support::VirtualClock;

// Logger name whose warnings the fixture collects.
constexpr std::string_view log_target = "recorder_core::transcribe::deepscript";
// No vocabulary and single_speaker false, so uploads with these options carry only the file, model
// and language parts.
const TranscribeOptions german{
    .language = "de", .model = "premium", .vocabulary = {}, .single_speaker = false};

// Maps success to "<success>", so results and expected debug forms compare as strings.
std::string debug_of(const auto& result) {
    return result ? std::string("<success>") : result.error().debug();
}

class DeepScriptClientTest : public testing::Test {
  protected:
    std::shared_ptr<http::DefaultHttpClient> http = http::build_http_clients({.total = 20s, .connect = 20s});
    // With a short total time-out, an answer delayed by a few seconds stands for one that never comes.
    std::shared_ptr<http::DefaultHttpClient> impatient_http =
        http::build_http_clients({.total = 1s, .connect = 1s});
    LocalServer server{source_path("test_servers/deepscript_stand_in.py"), {"--api-key", "test-key"}};
    // Shared with each client built afterwards; the clock records pauses instead of waiting.
    // Replacing it affects only clients made later.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    TempDir dir;
    testing_support::CaptureSink log;

    std::unique_ptr<DeepScriptClient> client(std::string key = "test-key") {
        return std::make_unique<DeepScriptClient>(http, std::move(key), server.url("/v1"), clock);
    }
    std::unique_ptr<DeepScriptClient> impatient_client() {
        return std::make_unique<DeepScriptClient>(impatient_http, "test-key", server.url("/v1"), clock);
    }

    // Overwrites dir/name with bytes. The content type of an upload follows the file name only,
    // not these bytes.
    std::filesystem::path audio(const std::string& name, const std::string& bytes = "fLaC audio") {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }

    // Sends a control request through the 20 s client; a null body means no body at all. Answers
    // that fail or are empty give a null JSON value, so callers see empty results rather than a
    // parse error.
    json control(HttpMethod method, const std::string& what, json body = nullptr) {
        auto answer =
            http->send({.url = server.url("/_control/" + what),
                        .headers = {},
                        .body = body.is_null() ? http::HttpBody{EmptyBody{}} : JsonBody{body.dump()},
                        .follow_redirects = false,
                        .method = method},
                       {});
        EXPECT_TRUE(answer.has_value());
        return answer && !answer->body.empty() ? json::parse(answer->body) : json();
    }
    void reset() { control(HttpMethod::Post, "reset"); }
    void faults(json list) { control(HttpMethod::Post, "faults", std::move(list)); }
    // The table is keyed by upload file name and scripts the statuses, detail and id of the job
    // made from that file.
    void jobs(json table) { control(HttpMethod::Post, "jobs", std::move(table)); }
    json requests() { return control(HttpMethod::Get, "requests"); }
    std::vector<std::string> paths() {
        std::vector<std::string> result;
        for (const auto& request : requests()) {
            result.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
        }
        return result;
    }
    // Warnings only; messages at other levels or from other loggers are left out.
    std::vector<std::string> warnings() { return log.messages(log_target, spdlog::level::warn); }

    // One row of a table of faults: the fault the service is to commit and the error it must become.
    struct FaultCase {
        // Label printed with a failing expectation.
        const char* name;
        json fault;
        std::string expected;  // the error's debug form, or "<success>"
    };

    // Starts a row afresh: the service forgets the last row and scripts `fault` on `route`. The answer is a
    // client patient enough for the fault (a delayed answer must outlast the client's time-out).
    std::unique_ptr<DeepScriptClient> arrange(json fault, const char* route) {
        // Resetting first means requests() afterwards counts only this row's traffic.
        reset();
        // A 4 s delay outlasts the impatient client's 1 s time-out, so the client gives up before
        // the answer comes.
        bool delayed = fault.contains("delay");
        fault["route"] = route;
        faults(json::array({std::move(fault)}));
        return delayed ? impatient_client() : client();
    }

    // Uploads a fresh job through a client that the fake does not fault.
    std::string submit_job(DeepScriptClient& deepscript, const std::string& file_name) {
        // A submit error is reported here and "" is returned, so the following wait fails instead
        // of the test crashing.
        auto id = deepscript.submit(audio(file_name), german, {});
        EXPECT_TRUE(id.has_value()) << debug_of(id);
        return id.value_or("");
    }
};

TEST_F(DeepScriptClientTest, SubmitWaitFetchDelete) {
    auto deepscript = client();
    TranscribeOptions options{.language = "de",
                              .model = "premium_jade",
                              .vocabulary = {"Tschüss", "a\"b\\c"},
                              .single_speaker = true};
    // 200 000 bytes, and an upper-case extension that still counts as FLAC.
    auto id = deepscript->submit(audio("call-7-mic.FLAC", std::string(200'000, 'x')), options, {});
    ASSERT_TRUE(id.has_value()) << debug_of(id);
    EXPECT_EQ(*id, "job-1");

    // The first recorded request is the upload; arguments are checked as multipart parts in order.
    auto upload = requests()[0];
    EXPECT_EQ(upload["authorization"], "Bearer test-key");
    EXPECT_EQ(upload["parts"].size(), 5u);
    std::vector<std::string> names;
    for (const auto& part : upload["parts"]) {
        names.push_back(part["name"]);
    }
    // num_speakers is sent because single_speaker is true and vocabulary because it is non-empty;
    // the plain case in UploadFormByPath has neither.
    EXPECT_THAT(names, ElementsAre("file", "model", "language", "num_speakers", "vocabulary"));
    EXPECT_EQ(upload["parts"][0]["filename"], "call-7-mic.FLAC");
    EXPECT_EQ(upload["parts"][0]["content_type"], "audio/flac");
    EXPECT_EQ(upload["parts"][0]["size"], 200'000);
    EXPECT_EQ(upload["parts"][1]["value"], "premium_jade");
    EXPECT_EQ(upload["parts"][2]["value"], "de");
    EXPECT_EQ(upload["parts"][3]["value"], "1");
    // The vocabulary travels as JSON array text, with quote and backslash escaped and non-ASCII
    // letters kept.
    EXPECT_EQ(upload["parts"][4]["value"], R"(["Tschüss","a\"b\\c"])");

    auto words = deepscript->wait(*id, {});
    ASSERT_TRUE(words.has_value()) << debug_of(words);
    EXPECT_EQ(*words, (std::vector<transcript::Word>{
                          {"call", 0.0, 0.4, "A"}, {"7", 0.5, 0.9, "A"}, {"mic", 1.0, 1.4, "A"}}));
    // Three status polls and a 5 s pause after each of the first two; no pause before the first
    // poll.
    EXPECT_EQ(clock->sleeps(), (std::vector<runtime::Clock::duration>{5s, 5s}))
        << "queued, processing, completed";

    EXPECT_TRUE(deepscript->delete_job(*id, {}).has_value());
    // An empty job table shows the first delete really removed the job.
    EXPECT_EQ(control(HttpMethod::Get, "jobs"), json::object());
    // The second delete gets 404 and still counts as success.
    EXPECT_TRUE(deepscript->delete_job(*id, {}).has_value())
        << "a job the service no longer knows is deleted";
    EXPECT_THAT(paths(), ElementsAre("POST /v1/transcriptions", "GET /v1/transcriptions/job-1/status",
                                     "GET /v1/transcriptions/job-1/status",
                                     "GET /v1/transcriptions/job-1/status", "GET /v1/transcriptions/job-1",
                                     "DELETE /v1/transcriptions/job-1", "DELETE /v1/transcriptions/job-1"));
    EXPECT_THAT(warnings(), testing::IsEmpty());
}

// Case does not matter in the last extension; a name that is only ".flac" or ends in another
// extension goes out as audio/wav. The file name is sent unchanged.
TEST_F(DeepScriptClientTest, UploadFormByPath) {
    struct Case {
        std::string file;
        const char* file_name;
        const char* mime;
    };
    auto deepscript = client();
    for (const auto& [file, file_name, mime] : std::vector<Case>{
             {"a.Flac", "a.Flac", "audio/flac"},
             {"a.wav", "a.wav", "audio/wav"},
             {"noextension", "noextension", "audio/wav"},
             {".flac", ".flac", "audio/wav"},
             {"a.flac.wav", "a.flac.wav", "audio/wav"},
         }) {
        reset();
        ASSERT_TRUE(deepscript->submit(audio(file), german, {}).has_value()) << file;
        auto parts = requests()[0]["parts"];
        // Three parts because german has no vocabulary and single_speaker is false.
        ASSERT_EQ(parts.size(), 3u) << "no num_speakers, no vocabulary";
        EXPECT_EQ(parts[0]["filename"], file_name);
        EXPECT_EQ(parts[0]["content_type"], mime) << file;
        EXPECT_EQ(parts[1]["name"], "model");
        EXPECT_EQ(parts[2]["name"], "language");
    }
}

TEST_F(DeepScriptClientTest, EmptyKey) {
    auto deepscript = client("");
    // The empty key stops submit before the file is opened (it does not exist) and before any
    // request.
    EXPECT_EQ(debug_of(deepscript->submit(dir / "never-read.flac", german, {})), "MissingKey");
    EXPECT_THAT(requests(), testing::IsEmpty());

    EXPECT_EQ(debug_of(deepscript->wait("job-1", {})), "Unauthorized");
    EXPECT_EQ(debug_of(deepscript->delete_job("job-1", {})), "Unauthorized");
    for (const auto& request : requests()) {
        EXPECT_EQ(request["authorization"], "Bearer ") << "sent with an empty bearer value";
    }
}

// Every answer of the service to an upload, and what it becomes. Only one request is ever made.
TEST_F(DeepScriptClientTest, SubmitErrors) {
    // A problem body whose type is the given text.
    auto problem = [](const char* type) { return json{{"type", type}, {"title", "Unprocessable"}}; };
    // Upload answers: a 422 becomes Rejected with the text after the type's last slash (the whole
    // type without one, "" when it ends in a slash, "unknown" without a type); 402 is
    // InsufficientBalance. The upload succeeds on 202, while 200 and 201 are failures even with a
    // record, and a 202 record that cannot be read becomes Failed with "ungültige Antwort: " and
    // the read error.
    std::vector<FaultCase> cases{
        {"422 names the problem",
         {{"status", 422}, {"json", problem("https://x/problems/unsupported-format")}},
         R"(Rejected("unsupported-format"))"},
        {"422 type without slash",
         {{"status", 422}, {"json", problem("too-long")}},
         R"(Rejected("too-long"))"},
        {"422 type ending in slash", {{"status", 422}, {"json", problem("https://x/")}}, R"(Rejected(""))"},
        {"422 without a body", {{"status", 422}}, R"(Rejected("unknown"))"},
        {"422 with a null type", {{"status", 422}, {"json", {{"type", nullptr}}}}, R"(Rejected("unknown"))"},
        {"402", {{"status", 402}, {"json", problem("balance")}}, "InsufficientBalance"},
        {"401", {{"status", 401}}, "Unauthorized"},
        {"429 is not retried", {{"status", 429}}, R"(Transport("Rate limit"))"},
        {"500 with detail",
         {{"status", 500}, {"json", {{"title", "Error"}, {"detail", "disk full"}}}},
         R"(Failed("HTTP 500: disk full"))"},
        {"201 is not success",
         {{"status", 201}, {"json", {{"data", {{"id", "x"}}}}}},
         R"(Failed("HTTP 201: unbekannter Fehler"))"},
        {"200 is not success", {{"status", 200}}, R"(Failed("HTTP 200: unbekannter Fehler"))"},
        {"202 without data",
         {{"status", 202}, {"json", json::object()}},
         R"(Failed("ungültige Antwort: missing field `data`"))"},
        {"202 with a numeric id",
         {{"status", 202}, {"json", {{"data", {{"id", 7}}}}}},
         R"(Failed("ungültige Antwort: invalid type: integer `7`, expected a string"))"},
        {"time-out", {{"delay", 4}}, "Timeout"},
    };
    // One request per row shows that no answer, 429 and time-out included, is retried.
    for (const auto& [name, fault, expected] : cases) {
        auto deepscript = arrange(fault, "submit");
        EXPECT_EQ(debug_of(deepscript->submit(audio("call.flac"), german, {})), expected) << name;
        EXPECT_EQ(requests().size(), 1u) << name;
    }

    reset();
    auto deepscript = client();
    // libcurl sends a request once more when a reused connection closes without an answer.
    faults(json::array({{{"route", "submit"}, {"drop", true}, {"times", 2}}}));
    // The transport text comes from the HTTP layer, so only its start is checked.
    EXPECT_THAT(debug_of(deepscript->submit(audio("call.flac"), german, {})),
                testing::StartsWith("Transport(\""));

    // A missing file becomes Transport with the path and the system's message.
    auto missing = dir / "missing.flac";
    EXPECT_EQ(debug_of(deepscript->submit(missing, german, {})),
              "Transport(\"" + missing.string() + ": No such file or directory\")")
        << "the file error without the HTTP error's own prefix";
}

// Status answers that end a wait at once, without a warning.
TEST_F(DeepScriptClientTest, StatusErrorsThatEndTheWaitAtOnce) {
    // 402 and 422 on a status request go through the generic mapping, not into InsufficientBalance
    // or Rejected as on upload. A 200 whose record cannot be read ends the wait too.
    std::vector<FaultCase> cases{
        {"401", {{"status", 401}, {"json", {{"detail", "bad key"}}}}, "Unauthorized"},
        {"404",
         {{"status", 404}, {"json", {{"title", "Not Found"}, {"detail", "no such job"}}}},
         R"(Failed("HTTP 404: no such job"))"},
        {"403 without a body", {{"status", 403}}, R"(Failed("HTTP 403: unbekannter Fehler"))"},
        {"402",
         {{"status", 402}, {"json", {{"title", "Payment Required"}}}},
         R"(Failed("HTTP 402: Payment Required"))"},
        {"422", {{"status", 422}, {"json", {{"type", "a/b"}}}}, R"(Failed("HTTP 422: unbekannter Fehler"))"},
        {"204", {{"status", 204}}, R"(Failed("HTTP 204: unbekannter Fehler"))"},
        {"200 without a status",
         {{"status", 200}, {"json", {{"data", json::object()}}}},
         R"(Failed("ungültige Antwort: missing field `status`"))"},
        {"200 with a numeric status",
         {{"status", 200}, {"json", {{"data", {{"status", 1}}}}}},
         R"(Failed("ungültige Antwort: invalid type: integer `1`, expected a string"))"},
    };
    for (const auto& [name, fault, expected] : cases) {
        // Only the status route is faulted, so the upload through the same client succeeds.
        auto deepscript = arrange(fault, "status");
        std::string id = submit_job(*deepscript, "call.flac");
        EXPECT_EQ(debug_of(deepscript->wait(id, {})), expected) << name;
        // One status request and no pause: these answers are not retried.
        EXPECT_EQ(requests().size(), 2u) << name << ": the upload and one status request";
    }
    EXPECT_THAT(warnings(), testing::IsEmpty());
    EXPECT_THAT(clock->sleeps(), testing::IsEmpty());
}

// Failures of a status request that are retried: three in a row are tolerated, the fourth ends the wait.
TEST_F(DeepScriptClientTest, RetriedStatusFailures) {
    // user_message rebuilds the expected warning texts, which embed the error's user message.
    struct Case {
        const char* name;
        json fault;
        std::string expected;
        std::string user_message;
    };
    std::vector<Case> cases{
        {"503",
         {{"status", 503}, {"json", {{"title", "Service Unavailable"}}}},
         R"(Failed("HTTP 503: Service Unavailable"))",
         "Transkription fehlgeschlagen: HTTP 503: Service Unavailable"},
        {"429",
         {{"status", 429}},
         R"(Transport("Rate limit"))",
         "Keine Verbindung zu DeepScript: Rate limit"},
        {"time-out", {{"delay", 4}}, "Timeout", "Transkription dauert zu lange – bitte erneut versuchen."},
    };
    for (auto& [name, fault, expected, user_message] : cases) {
        log.clear();
        // A fresh clock per case so sleeps() counts this case's pauses only.
        clock = std::make_shared<VirtualClock>();
        // Four failing answers: the first three are tolerated, each followed by a warning and a 5
        // s pause, and the fourth ends the wait with its own error.
        fault["times"] = 4;
        auto deepscript = arrange(fault, "status");
        // The upload goes through a separate 20 s client; the faulted client, impatient in the
        // time-out case, serves only the wait.
        std::string id = submit_job(*client(), "call.flac");
        EXPECT_EQ(debug_of(deepscript->wait(id, {})), expected) << name;
        // The upload plus four status requests.
        EXPECT_EQ(requests().size(), 5u) << name << ": four status requests";
        EXPECT_EQ(clock->sleeps(), (std::vector<runtime::Clock::duration>{5s, 5s, 5s})) << name;
        std::vector<std::string> expected_warnings;
        // Warnings count attempts 1 to 3 "von 3"; the fourth failure ends the wait without a
        // warning.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            expected_warnings.push_back(
                fmt::format("DeepScript: Statusabfrage für job-1 fehlgeschlagen ({}), Versuch {} von 3",
                            user_message, attempt));
        }
        EXPECT_EQ(warnings(), expected_warnings) << name;
    }

    reset();
    auto deepscript = client();
    std::string id = submit_job(*deepscript, "call.flac");
    // libcurl sends a request once more when a reused connection closes without an answer, so a dropped
    // connection may use two faults.
    faults(json::array({{{"route", "status"}, {"drop", true}, {"times", 100}}}));
    // 100 drops outlast every attempt and resend, so the wait ends with a transport error.
    EXPECT_THAT(debug_of(deepscript->wait(id, {})), testing::StartsWith("Transport(\""))
        << "no answer at all";
}

TEST_F(DeepScriptClientTest, AStatusThatReadsResetsTheFailureCount) {
    const json busy = {{"route", "status"}, {"status", 503}, {"json", {{"detail", "busy"}}}};
    const json normal = {{"route", "status"}, {"pass", true}};
    auto with_times = [](json fault, int times) {
        fault["times"] = times;
        return fault;
    };
    auto deepscript = client();

    // 503, queued, 503 ×3, processing, completed: the count starts again after "queued".
    std::string id = submit_job(*deepscript, "ok-then-done.flac");
    // The single 503 before "queued" and the three after it each stay within the limit, so the job
    // completes.
    faults(json::array({busy, normal, with_times(busy, 3)}));
    auto words = deepscript->wait(id, {});
    ASSERT_TRUE(words.has_value()) << debug_of(words);
    EXPECT_EQ(words->size(), 3u);

    // 503, queued, then four 503 in a row: the fourth ends the wait.
    reset();
    log.clear();
    id = submit_job(*deepscript, "call.flac");
    faults(json::array({busy, normal, with_times(busy, 4)}));
    EXPECT_EQ(debug_of(deepscript->wait(id, {})), R"(Failed("HTTP 503: busy"))");
    std::vector<std::string> counts;
    for (const auto& warning : warnings()) {
        // Keeps the text from the last "Versuch" on, the attempt count.
        counts.push_back(warning.substr(warning.rfind("Versuch")));
    }
    // The first 503 is attempt 1; the readable "queued" resets the count, so the next three are 1,
    // 2 and 3 and the fourth 503 ends the wait without a warning.
    EXPECT_THAT(counts,
                ElementsAre("Versuch 1 von 3", "Versuch 1 von 3", "Versuch 2 von 3", "Versuch 3 von 3"));
}

// How the end of a job turns into the result of `wait`.
TEST_F(DeepScriptClientTest, JobOutcomes) {
    // Job outcomes: a failed job whose errorMessage holds NO_SPOKEN_AUDIO in upper case succeeds
    // with no words, any other message becomes Failed, and a missing one gives "unbekannter
    // Fehler". A completed job returns its words as they came, unsorted and unchecked, or none
    // without resultJson; an unreadable word is Failed with "ungültige Antwort".
    struct Case {
        const char* name;
        json job;
        std::string expected;  // the error's debug form, or "<success>"
        std::vector<transcript::Word> words;
    };
    // Queued first, so each failed job is seen on the second poll.
    const json failed = {"queued", "failed"};
    std::vector<Case> cases{
        {"no spoken audio",
         {{"statuses", failed}, {"errorMessage", "NO_SPOKEN_AUDIO: nothing to hear"}},
         "<success>",
         {}},
        {"no spoken audio in lower case",
         {{"statuses", failed}, {"errorMessage", "no_spoken_audio"}},
         R"(Failed("no_spoken_audio"))",
         {}},
        {"failed with a message",
         {{"statuses", failed}, {"errorMessage", "corrupt file"}},
         R"(Failed("corrupt file"))",
         {}},
        {"failed without a message",
         {{"statuses", failed}, {"detail", {{"errorMessage", nullptr}}}},
         R"(Failed("unbekannter Fehler"))",
         {}},
        {"failed ignores the words",
         {{"statuses", failed},
          {"detail",
           {{"errorMessage", "NO_SPOKEN_AUDIO"}, {"resultJson", {{"words", {{"x", 1, 2, nullptr}}}}}}}},
         "<success>",
         {}},
        {"completed without resultJson",
         {{"statuses", {"completed"}}, {"detail", json::object()}},
         "<success>",
         {}},
        {"completed ignores errorMessage",
         {{"statuses", {"completed"}},
          {"detail",
           {{"errorMessage", "ignored"},
            {"resultJson",
             {{"words",
               {{{"word", "Moin"}, {"start", 0}, {"end", 0.5}, {"speaker", nullptr}},
                {{"word", "Moin"}, {"start", 0.25}, {"end", 0.1}, {"speaker", "B"}}}}}}}}},
         "<success>",
         {{"Moin", 0.0, 0.5, std::nullopt}, {"Moin", 0.25, 0.1, "B"}}},
        {"completed with a word whose start is text",
         {{"statuses", {"completed"}},
          {"detail", {{"resultJson", {{"words", {{{"word", "a"}, {"start", "1"}, {"end", 2}}}}}}}}},
         R"(Failed("ungültige Antwort: invalid type: string \"1\", expected f64"))",
         {}},
    };
    auto deepscript = client();
    for (const auto& [name, job, expected, words] : cases) {
        reset();
        jobs({{"call.flac", job}});
        // submit_job runs before wait, so the job exists by the time it is polled.
        auto result = deepscript->wait(submit_job(*deepscript, "call.flac"), {});
        EXPECT_EQ(debug_of(result), expected) << name;
        if (result) {
            EXPECT_EQ(*result, words) << name;
        }
    }

    // The detail request is not retried: its failure is the result.
    reset();
    jobs({{"call.flac", {{"statuses", {"completed"}}}}});
    std::string id = submit_job(*deepscript, "call.flac");
    // Scripted after the upload, so the fault meets the detail request only.
    faults(json::array({{{"route", "detail"}, {"status", 503}, {"json", {{"detail", "later"}}}}}));
    EXPECT_EQ(debug_of(deepscript->wait(id, {})), R"(Failed("HTTP 503: later"))");
    // One status poll, one detail request, no second attempt.
    EXPECT_THAT(paths(), ElementsAre("POST /v1/transcriptions", "GET /v1/transcriptions/job-1/status",
                                     "GET /v1/transcriptions/job-1"));
}

TEST_F(DeepScriptClientTest, AnUnknownStatusIsWarnedAboutOncePerClient) {
    // "Completed" with a capital letter is unknown, so the wait goes on polling until the
    // lower-case "completed".
    jobs({{"a.flac", {{"statuses", {"Completed", "pending", "completed"}}}},
          {"b.flac", {{"statuses", {"Completed", "completed"}}}}});
    auto deepscript = client();
    std::string a = submit_job(*deepscript, "a.flac");
    std::string b = submit_job(*deepscript, "b.flac");
    std::expected<std::vector<transcript::Word>, DeepScriptError> words_a, words_b;
    {
        // Two concurrent waits on one client; leaving the block joins both threads before the
        // results are read.
        std::jthread wait_a([&] { words_a = deepscript->wait(a, {}); });
        std::jthread wait_b([&] { words_b = deepscript->wait(b, {}); });
    }
    EXPECT_TRUE(words_a.has_value()) << debug_of(words_a);
    EXPECT_TRUE(words_b.has_value()) << debug_of(words_b);
    // One warning in all, however many jobs and polls meet an unknown status.
    EXPECT_EQ(
        warnings(),
        std::vector<std::string>{"DeepScript: unbekannter Transkriptionsstatus 'Completed', warte weiter"})
        << "once, however many jobs and polls";

    // The once-only warning belongs to each client, so a new client warns again, here about a
    // different status.
    auto fresh = client();
    jobs({{"c.flac", {{"statuses", {"unheard-of", "completed"}}}}});
    EXPECT_TRUE(fresh->wait(submit_job(*fresh, "c.flac"), {}).has_value());
    EXPECT_EQ(warnings().size(), 2u) << "a new client warns again";
}

TEST_F(DeepScriptClientTest, GivesUpAfterAnHourOfPolling) {
    // A job that only ever reports processing.
    jobs({{"call.flac", {{"statuses", {"processing"}}}}});
    auto deepscript = client();
    std::string id = submit_job(*deepscript, "call.flac");
    EXPECT_EQ(debug_of(deepscript->wait(id, {})), "Timeout");
    // Status requests at 0 s, 5 s, ..., 3595 s; the test at 3600 s sends nothing more.
    EXPECT_EQ(requests().size(), 1u + 720u);
    // 720 pauses of 5 s make 3600 s.
    EXPECT_EQ(clock->sleeps().size(), 720u);
}

TEST_F(DeepScriptClientTest, DeleteErrors) {
    // A delete succeeds on 204 or 404; 200 and every other answer become errors.
    std::vector<FaultCase> cases{
        {"500",
         {{"status", 500}, {"json", {{"title", "Internal"}, {"detail", "try later"}}}},
         R"(Failed("HTTP 500: try later"))"},
        {"401", {{"status", 401}}, "Unauthorized"},
        {"200 is not 204", {{"status", 200}}, R"(Failed("HTTP 200: unbekannter Fehler"))"},
        {"429", {{"status", 429}}, R"(Transport("Rate limit"))"},
        {"404", {{"status", 404}}, "<success>"},
        {"time-out", {{"delay", 4}}, "Timeout"},
    };
    for (const auto& [name, fault, expected] : cases) {
        auto deepscript = arrange(fault, "delete");
        // job-9 was never created, so the scripted fault alone decides the answer.
        EXPECT_EQ(debug_of(deepscript->delete_job("job-9", {})), expected) << name;
        EXPECT_EQ(requests().size(), 1u) << name << ": not retried";
    }
}

TEST_F(DeepScriptClientTest, JobIdsAreOnePathSegment) {
    auto deepscript = client();
    // The id is percent-encoded as a single path segment: '/', '?', '=' and '#' are escaped;
    // letters, digits, '-', '.', '_' and '~' stay, but a whole segment of ".." becomes %2E%2E. In
    // the first id the two dots stay because slashes are escaped, so they never stand alone.
    for (const auto& [id, segment] : std::vector<std::pair<std::string, std::string>>{
             {"a/../../admin?x=1#y", "a%2F..%2F..%2Fadmin%3Fx%3D1%23y"},
             {"..", "%2E%2E"},
             {"Job_7-b.c~", "Job_7-b.c~"},
         }) {
        reset();
        jobs({{"call.flac", {{"id", id}}}});
        ASSERT_EQ(submit_job(*deepscript, "call.flac"), id);
        EXPECT_TRUE(deepscript->wait(id, {}).has_value()) << id;
        EXPECT_TRUE(deepscript->delete_job(id, {}).has_value()) << id;
        EXPECT_EQ(control(HttpMethod::Get, "jobs"), json::object()) << id << ": the job itself was deleted";
        auto seen = paths();
        // seen[1] is the first status request after the upload.
        EXPECT_EQ(seen[1], "GET /v1/transcriptions/" + segment + "/status");
        EXPECT_EQ(seen.back(), "DELETE /v1/transcriptions/" + segment);
    }
}

// A stop request ends the wait during its pause with an error and no warning.
TEST_F(DeepScriptClientTest, AStopRequestEndsAWaitInItsPause) {
    jobs({{"call.flac", {{"statuses", {"processing"}}}}});
    // Time stands still: the 5 s pause between status requests never ends by itself.
    auto paused = std::make_shared<testing_support::ManualClock>();
    // Because the clock stands still, only the stop request can end the pause.
    DeepScriptClient deepscript(http, "test-key", server.url("/v1"), paused);
    // Submit errors show up as an empty id and a failing wait.
    std::string id = deepscript.submit(audio("call.flac"), german, {}).value_or("");
    std::optional<std::expected<std::vector<transcript::Word>, DeepScriptError>> result;
    // The jthread hands its stop token to the wait.
    std::jthread waiter([&](std::stop_token stop) { result = deepscript.wait(id, stop); });
    // Stopping only after the first pause has begun makes sure the wait is stopped during a pause.
    ASSERT_TRUE(paused->wait_for_sleeps(1)) << "the first status request is answered, the pause has begun";
    waiter.request_stop();
    waiter.join();
    ASSERT_TRUE(result.has_value());
    // A wait that ends this way yields an error, not words.
    EXPECT_FALSE(result->has_value());
    EXPECT_THAT(warnings(), testing::IsEmpty());
}

}  // namespace
}  // namespace recorder_core::transcribe::deepscript
