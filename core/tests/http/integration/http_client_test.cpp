// The HTTP client against real local servers: redirects, statuses, streamed multipart bodies, time-outs,
// refused connections, TLS verification and what is refused before anything is sent.
#include "recorder_core/http/default_http_client.hpp"
#include "recorder_core/http/http_syntax.hpp"
#include "support/local_server.hpp"
#include "support/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/whole_file.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace recorder_core::http {
namespace {

using testing::HasSubstr;
using testing_support::LocalServer;
using testing_support::sha256_hex;
using testing_support::source_path;
using testing_support::TempDir;
using testing_support::write_file;

// The fixed seed gives the same bytes on every run; each byte keeps the low 8 bits of a 32-bit
// draw through the narrowing cast.
std::string random_bytes(std::size_t count) {
    std::mt19937 generator(42);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

// By default the redirect itself is the answer; pass true to follow it.
HttpRequest get(std::string url, bool follow_redirects = false) {
    return {.url = std::move(url),
            .headers = {},
            .body = EmptyBody{},
            .follow_redirects = follow_redirects,
            .method = HttpMethod::Get};
}

// Each test gets its own server process from the Python script and a client built with default
// options.
class HttpClientTest : public testing::Test {
  protected:
    // The empty stop token means these requests can only end by themselves.
    HttpResult send(HttpRequest request) { return client->send(std::move(request), {}); }

    // The JSON description of a request that the server's /echo route gives back.
    nlohmann::json echo(HttpRequest request) {
        auto result = send(std::move(request));
        EXPECT_TRUE(result.has_value()) << result.error().display();
        // On failure the helper yields null JSON instead of throwing, so the test goes on to
        // report which fields are missing.
        return result ? nlohmann::json::parse(result->body) : nlohmann::json();
    }

    // The paths the server was asked for since the last call.
    std::vector<std::string> requested_paths() {
        return nlohmann::json::parse(send(get(server.url("/log")))->body).get<std::vector<std::string>>();
    }

    LocalServer server{source_path("test_servers/http_test_server.py")};
    std::shared_ptr<DefaultHttpClient> client = build_http_clients();
};

// The client follows ten hops; an eleventh turns into a Network error whose display text starts
// with the German "Netzwerkfehler: ".
TEST_F(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
    auto ten = send(get(server.url("/redirect/10"), true));
    ASSERT_TRUE(ten.has_value()) << ten.error().display();
    EXPECT_EQ(*ten, (HttpResponse{200, "arrived"}));

    auto eleven = send(get(server.url("/redirect/11"), true));
    ASSERT_FALSE(eleven.has_value());
    EXPECT_EQ(eleven.error().kind, HttpError::Kind::Network);
    EXPECT_THAT(eleven.error().display(), HasSubstr("Netzwerkfehler: "));
}

// Not following means the 302 with its body is an ordinary answer, and the server log shows that
// no hop was taken.
TEST_F(HttpClientTest, DirectClientReturnsTheRedirectItself) {
    EXPECT_EQ(send(get(server.url("/redirect/1"))), (HttpResponse{302, "redirect"}));
    EXPECT_EQ(requested_paths(), std::vector<std::string>{"/redirect/1"});
}

// Error statuses are not HttpErrors: each comes back with its status and body, and empty=1 makes
// the server send an empty body.
TEST_F(HttpClientTest, EveryStatusIsAnAnswerWithItsBody) {
    struct Case {
        const char* path;
        HttpResponse expected;
    };
    for (const auto& [path, expected] : std::vector<Case>{
             {"/status/200", {200, "status 200"}},
             {"/status/200?empty=1", {200, ""}},
             {"/status/404", {404, "status 404"}},
             {"/status/404?empty=1", {404, ""}},
             {"/status/500", {500, "status 500"}},
             {"/status/503?empty=1", {503, ""}},
         }) {
        EXPECT_EQ(send(get(server.url(path))), expected) << path;
    }
}

// A 1.5 MB random file between two text parts: the size and SHA-256 prove the file went over
// unchanged, and the order of the parts is checked.
TEST_F(HttpClientTest, StreamsALargeFileWithItsPartsInOrder) {
    TempDir dir;
    std::string audio = random_bytes(1'500'000);
    write_file(dir / "call.flac", audio);
    HttpRequest request{
        .url = server.url("/echo"),
        .headers = {},
        .body = MultipartBody{{TextPart{"model", "premium"},
                               FilePart{"file", "Anruf 1.flac", dir / "call.flac", "audio/flac"},
                               TextPart{"language", "de"}}},
        .follow_redirects = true,
        .method = HttpMethod::Post};
    auto seen = echo(std::move(request));

    EXPECT_FALSE(seen["chunked"].get<bool>()) << "every length is known, so the body's length is sent first";
    ASSERT_EQ(seen["parts"].size(), 3u);
    EXPECT_EQ(seen["parts"][0]["name"], "model");
    EXPECT_EQ(seen["parts"][0]["value"], "premium");
    EXPECT_EQ(seen["parts"][1]["name"], "file");
    EXPECT_EQ(seen["parts"][1]["filename"], "Anruf 1.flac");
    EXPECT_EQ(seen["parts"][1]["content_type"], "audio/flac");
    EXPECT_EQ(seen["parts"][1]["size"], audio.size());
    EXPECT_EQ(seen["parts"][1]["sha256"], sha256_hex(audio));
    EXPECT_EQ(seen["parts"][2]["name"], "language");
    EXPECT_EQ(seen["parts"][2]["value"], "de");
}

// Each bad part must fail as an Io error before any connection: the missing file names its path
// and the system's reason, and a MIME type needs a type, a slash and a subtype with no blanks or
// line breaks.
TEST_F(HttpClientTest, FilePartsThatCannotBeSentFailBeforeAnyConnection) {
    TempDir dir;
    write_file(dir / "call.wav", "RIFF");
    struct Case {
        const char* name;
        FilePart part;
        std::string expected;
    };
    std::vector<Case> cases{
        {"missing file", FilePart{"file", "a.flac", dir / "missing.flac", "audio/flac"},
         "E/A-Fehler: " + (dir / "missing.flac").string() + ": No such file or directory"},
        {"blank instead of slash", FilePart{"file", "a.wav", dir / "call.wav", "audio wav"},
         "E/A-Fehler: ungültiger MIME-Typ audio wav: "},
        {"no subtype", FilePart{"file", "a.wav", dir / "call.wav", "audio/"},
         "E/A-Fehler: ungültiger MIME-Typ audio/: "},
        {"line break in a parameter",
         FilePart{"file", "a.wav", dir / "call.wav", "audio/wav; x=\"a\r\nB: c\""},
         "E/A-Fehler: ungültiger MIME-Typ "},
    };
    for (const auto& [name, part, expected] : cases) {
        auto result = send({.url = server.url("/echo"),
                            .headers = {},
                            .body = MultipartBody{{TextPart{"model", "premium"}, part}},
                            .follow_redirects = true,
                            .method = HttpMethod::Post});
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().kind, HttpError::Kind::Io) << name;
        // Only the start is compared, because the text after the prefix is not fixed by this test.
        EXPECT_THAT(result.error().display(), testing::StartsWith(expected)) << name;
    }
    // An empty log proves that none of the four requests reached the server.
    EXPECT_THAT(requested_paths(), testing::IsEmpty());
}

// Headers go out in the caller's order with duplicates and empty values kept.
TEST_F(HttpClientTest, HeadersGoOutInOrderAndLineBreaksAreRefused) {
    auto seen =
        echo({.url = server.url("/echo"),
              .headers = {{"X-Trace", "1"}, {"Authorization", "Bearer "}, {"X-Trace", "2"}, {"X-Empty", ""}},
              .body = EmptyBody{},
              .follow_redirects = false,
              .method = HttpMethod::Get});
    std::vector<std::vector<std::string>> ours;
    for (const auto& header : seen["headers"]) {
        // The transport adds Host and Accept itself, so they are left out of the comparison.
        if (header[0] != "Host" && header[0] != "Accept") {
            ours.push_back(header.get<std::vector<std::string>>());
        }
    }
    EXPECT_EQ(ours, (std::vector<std::vector<std::string>>{
                        {"X-Trace", "1"}, {"Authorization", "Bearer "}, {"X-Trace", "2"}, {"X-Empty", ""}}))
        << "no user agent, no compression, nothing of the client's own";

    // Refused: CR or LF anywhere in a value or a name, a blank inside a name, and an empty name.
    for (const auto& header :
         std::vector<std::pair<std::string, std::string>>{{"X-Key", "abc\r\nX-Injected: 1"},
                                                          {"X-Key", "abc\nX-Injected: 1"},
                                                          {"X-Key", "abc\r"},
                                                          {"X-Key\r\nX-Injected", "1"},
                                                          {"X Key", "1"},
                                                          {"", "1"}}) {
        auto result = send({.url = server.url("/echo"),
                            .headers = {header},
                            .body = EmptyBody{},
                            .follow_redirects = false,
                            .method = HttpMethod::Get});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, HttpError::Kind::Network);
        EXPECT_THAT(result.error().text, testing::Not(HasSubstr("abc"))) << "a header value may be a secret";
    }
    // Only the first /echo arrived, so every refused header stopped its request before sending.
    EXPECT_THAT(requested_paths(), testing::ElementsAre("/echo"));
}

// A JSON body is sent byte for byte and labelled application/json unless the caller gives a
// content type in any case; an empty body gets no content type at all.
TEST_F(HttpClientTest, BodiesAndMethods) {
    struct Case {
        const char* name;
        HttpMethod method;
        HttpBody body;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* method_seen;
        const char* body_seen;
        std::optional<std::string> content_type;
    };
    std::vector<Case> cases{
        {"json null", HttpMethod::Post, JsonBody{"null"}, {}, "POST", "null", "application/json"},
        {"json object as written",
         HttpMethod::Post,
         JsonBody{R"({"label": "Quillmoor", "n": 1})"},
         {},
         "POST",
         R"({"label": "Quillmoor", "n": 1})",
         "application/json"},
        {"caller's content type kept",
         HttpMethod::Post,
         JsonBody{"true"},
         {{"content-type", "text/plain"}},
         "POST",
         "true",
         "text/plain"},
        {"empty post", HttpMethod::Post, EmptyBody{}, {}, "POST", "", std::nullopt},
        {"delete", HttpMethod::Delete, EmptyBody{}, {}, "DELETE", "", std::nullopt},
        {"delete with json",
         HttpMethod::Delete,
         JsonBody{"[1,2]"},
         {},
         "DELETE",
         "[1,2]",
         "application/json"},
    };
    // The loop is not const so that each case's body can be moved into its request.
    for (auto& c : cases) {
        auto seen = echo({.url = server.url("/echo"),
                          .headers = c.headers,
                          .body = std::move(c.body),
                          .follow_redirects = false,
                          .method = c.method});
        EXPECT_EQ(seen["method"], c.method_seen) << c.name;
        EXPECT_EQ(seen["body"], c.body_seen) << c.name;
        std::optional<std::string> content_type;
        for (const auto& header : seen["headers"]) {
            // The caller's header is spelled in lower case, so both spellings are looked for.
            if (header[0].get<std::string>() == "Content-Type" ||
                header[0].get<std::string>() == "content-type") {
                content_type = header[1].get<std::string>();
            }
        }
        EXPECT_EQ(content_type, c.content_type) << c.name;
    }
}

// 500 ms for the whole transfer against a 5 s answer; the connect limit of 5 s plays no part on
// loopback.
TEST_F(HttpClientTest, TotalTimeOutEndsASlowAnswer) {
    auto impatient =
        build_http_clients({.total = std::chrono::milliseconds(500), .connect = std::chrono::seconds(5)});
    auto result = impatient->send(get(server.url("/slow?seconds=5")), {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), HttpError::timeout());
    EXPECT_EQ(result.error().display(), "Zeitüberschreitung");
}

// The 500 ms set on the request is what ends the 5 s answer sent through the fixture's client.
TEST_F(HttpClientTest, ARequestsOwnTimeOutTakesThePlaceOfTheClients) {
    auto request = get(server.url("/slow?seconds=5"));
    request.total_timeout = std::chrono::milliseconds(500);
    EXPECT_EQ(send(std::move(request)).error(), HttpError::timeout());
}

// After two redirects, chunks are reported only for the final 200: each announces the length 7 of
// "arrived", and their lengths add up to 7.
TEST_F(HttpClientTest, BodyChunksOfTheFinalAnswerAreReportedWithItsStatusAndLength) {
    std::vector<BodyChunk> chunks;
    auto request = get(server.url("/redirect/2"), true);
    request.on_body_chunk = [&](const BodyChunk& chunk) { chunks.push_back(chunk); };
    ASSERT_EQ(send(std::move(request)), (HttpResponse{200, "arrived"}));
    std::size_t total = 0;
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.status, 200);  // the bodies of the redirects are not the answer's
        EXPECT_EQ(chunk.announced_length, 7u);
        total += chunk.length;
    }
    EXPECT_EQ(total, 7u);
}

// Binding to port 0 lets the kernel choose a free loopback port, getsockname reads it back, and
// closing the socket leaves nobody listening.
TEST_F(HttpClientTest, AddressesThatCannotBeReachedAreNetworkErrors) {
    // A loopback port that was free a moment ago: nothing listens there.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{
        .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    std::string closed_port = fmt::format("http://127.0.0.1:{}/", ntohs(address.sin_port));

    // An unreachable port, text that is no URL, and the file and ftp schemes are all reported as
    // Network errors with a message.
    for (const auto& url : {closed_port, std::string("three words here"), std::string("file:///etc/hostname"),
                            std::string("ftp://127.0.0.1/")}) {
        auto result = send(get(url, true));
        ASSERT_FALSE(result.has_value()) << url;
        EXPECT_EQ(result.error().kind, HttpError::Kind::Network) << url;
        EXPECT_FALSE(result.error().text.empty()) << url;
    }
}

TEST(HttpClientTlsTest, RefusesASelfSignedServer) {
    TempDir dir;
    std::string make_certificate = fmt::format(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 "
        "-keyout {0}/key.pem -out {0}/cert.pem 2>/dev/null",
        dir.path().string());
    ASSERT_EQ(std::system(make_certificate.c_str()), 0);
    LocalServer tls(source_path("test_servers/http_test_server.py"),
                    {"--tls-cert", (dir / "cert.pem").string(), "--tls-key", (dir / "key.pem").string()});

    auto result =
        build_http_clients()->send(get(fmt::format("https://127.0.0.1:{}/status/200", tls.port()), true), {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, HttpError::Kind::Network);
    EXPECT_THAT(result.error().text, HasSubstr("certificate"));
}

// Every transfer of a client shares its DNS answers and TLS sessions, which libcurl guards only with the
// locks the client hands it. POSTs go out on new connections, so each one looks its address up in the shared
// cache and stores the server's session tickets, beside entries other threads made. Without the locks nothing
// orders those hand-overs: ThreadSanitizer reports them in every run (and the test program fails), where the
// requests that reuse their connections may pass.
TEST(HttpClientTlsTest, TransfersOnSeveralThreadsShareAddressesAndSessionsUnderTheClientsLocks) {
    TempDir dir;
    std::string make_certificate = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout {0}/key.pem -out {0}/cert.pem "
        "2>/dev/null",
        dir.path().string());
    ASSERT_EQ(std::system(make_certificate.c_str()), 0);
    LocalServer tls(source_path("test_servers/http_test_server.py"),
                    {"--tls-cert", (dir / "cert.pem").string(), "--tls-key", (dir / "key.pem").string()});
    // Trusting the test certificate as the CA lets every handshake succeed, so any failure below
    // comes from the sharing itself.
    auto client = build_http_clients({.trusted_ca_file = dir / "cert.pem"});

    constexpr int threads = 4;
    // Four threads of eight POSTs each: 32 answers are expected.
    constexpr int posts = 8;
    std::atomic<int> answered{0};
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back([&] {
                for (int i = 0; i < posts; ++i) {
                    auto result = client->send({.url = fmt::format("https://127.0.0.1:{}/echo", tls.port()),
                                                .headers = {},
                                                .body = JsonBody{"null"},
                                                .follow_redirects = false,
                                                .method = HttpMethod::Post},
                                               {});
                    if (result && result->status == 200) {
                        ++answered;
                    }
                }
            });
        }
    }
    EXPECT_EQ(answered, threads * posts);
}

TEST_F(HttpClientTest, AStopRequestCancelsARequestInFlight) {
    std::optional<HttpResult> result;
    // The stop token is handed to send, which is the only way the hour-long answer can end early.
    std::jthread caller(
        [&](std::stop_token stop) { result = client->send(get(server.url("/slow?seconds=3600")), stop); });
    // The pause lets the request get under way before the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The answer would take an hour: only the stop can end the request before the suite's time-out.
    caller.request_stop();
    caller.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::unexpected(HttpError::cancelled()));
}

// The bound is inclusive: a 10-byte body passes with a bound of 10 and fails with 9, and the
// message names the bound.
TEST_F(HttpClientTest, AnswersLargerThanTheBoundEndTheRequest) {
    const std::string url = server.url("/status/200");  // the body "status 200": 10 bytes
    auto at_bound = build_http_clients({.max_body_bytes = 10})->send(get(url), {});
    ASSERT_TRUE(at_bound.has_value()) << at_bound.error().display();
    EXPECT_EQ(at_bound->body, "status 200");

    auto beyond = build_http_clients({.max_body_bytes = 9})->send(get(url), {});
    ASSERT_FALSE(beyond.has_value());
    EXPECT_EQ(beyond.error().kind, HttpError::Kind::Network);
    EXPECT_THAT(beyond.error().text, HasSubstr("larger than 9 bytes"));
}

// redirect_protocols gives the list of schemes a redirect may use: an https URL, matched
// case-insensitively, allows only https, while http allows both.
TEST(HttpRedirects, NeverLeadFromHttpsToHttp) {
    struct Case {
        const char* url;
        std::string_view allowed;
    } cases[] = {
        {"https://api.example/v1", "https"},
        {"HTTPS://api.example/v1", "https"},
        {"http://127.0.0.1:8080/x", "http,https"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redirect_protocols(c.url), c.allowed) << c.url;
    }
}

TEST_F(HttpClientTest, RequestsOneAfterTheOtherReuseTheirConnection) {
    // Equal /peer answers are taken to show that the second request came over the same connection.
    auto first = send(get(server.url("/peer")));
    auto second = send(get(server.url("/peer")));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, second->body);
}

TEST_F(HttpClientTest, ConcurrentRequestsShareTheClient) {
    std::vector<std::jthread> callers;
    std::atomic<int> answered{0};
    for (int t = 0; t < 4; ++t) {
        // Each thread asks for its own status, 200 to 203, and the even threads follow redirects,
        // so a mixed-up answer shows as a wrong status.
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto result =
                    client->send(get(server.url(fmt::format("/status/{}", 200 + t)), t % 2 == 0), {});
                if (result && result->status == 200 + t) {
                    ++answered;
                }
            }
        });
    }
    // Clearing the vector joins the threads before the count is read: 4 × 20 = 80.
    callers.clear();
    EXPECT_EQ(answered, 80);
}

// A connection that drops after the request went out: the transport may send a GET again on a new connection,
// but never a POST, whatever its body: the service may have taken the first (an upload of the user's audio).
TEST_F(HttpClientTest, APostWhoseConnectionDropsIsSentOnceAndFails) {
    TempDir dir;
    write_file(dir / "mic.flac", "fLaC audio");
    struct Case {
        const char* name;
        HttpBody body;
    };
    const Case cases[] = {
        {"empty", EmptyBody{}},
        {"JSON", JsonBody{R"({"language":"de"})"}},
        {"form with a file", MultipartBody{{FilePart{"file", "mic.flac", dir / "mic.flac", "audio/flac"}}}},
    };
    for (const auto& c : cases) {
        (void)requested_paths();
        ASSERT_TRUE(send(get(server.url("/peer"))));  // leaves a connection for the POST to reuse
        auto result =
            send({.url = server.url("/drop"), .headers = {}, .body = c.body, .method = HttpMethod::Post});
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().kind, HttpError::Kind::Network) << c.name;
        // A single /drop in the log means the POST was not sent again after its connection fell.
        EXPECT_EQ(requested_paths(), (std::vector<std::string>{"/peer", "/drop"})) << c.name;
    }
}

// The peak resident memory of the process while `action` runs, above what it held before.
std::size_t peak_growth_bytes(const std::function<void()>& action) {
    // The values in /proc/self/status are in kB; stoull skips the blanks after the field name and
    // stops at " kB".
    const auto status_kib = [](std::string_view field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(field)) {
                return std::stoull(line.substr(field.size()));
            }
        }
        // A field that is not found counts as 0.
        return 0ULL;
    };
    // Writing 5 to clear_refs resets VmHWM, the peak RSS, to the present RSS, so the peak read
    // afterwards belongs to the action.
    std::ofstream("/proc/self/clear_refs") << "5";  // starts the peak anew from the present size
    const auto before = status_kib("VmRSS:");
    action();
    const auto peak = status_kib("VmHWM:");
    // A peak below the starting size gives 0 instead of wrapping; kB are converted to bytes.
    return static_cast<std::size_t>(peak > before ? peak - before : 0) * 1024;
}

// Bound 64 MiB: the growth must stay under the smaller of the body and the bound plus 8 MiB. So 48
// MiB may take up to 56 MiB, while an 80 MiB answer must stop near the bound, under 72 MiB,
// whether or not its length was announced.
TEST_F(HttpClientTest, TheMemoryAnAnswerTakesStaysNearItsSizeAndTheBound) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    constexpr std::size_t bound = 64 * mib;
    auto bounded = build_http_clients({.max_body_bytes = bound});
    struct Case {
        const char* name;
        std::size_t bytes;
        bool chunked;
    };
    const Case cases[] = {
        {"announced, within the bound", 48 * mib, false},
        {"chunked, within the bound", 48 * mib, true},
        {"announced, beyond the bound", 80 * mib, false},
        {"chunked, beyond the bound", 80 * mib, true},
    };
    for (const auto& c : cases) {
        const auto url = server.url(fmt::format("/big?bytes={}{}", c.bytes, c.chunked ? "&chunked=1" : ""));
        HttpResult result;
        const auto growth = peak_growth_bytes([&] { result = bounded->send(get(url), {}); });
        // Success exactly when the body fits within the bound.
        ASSERT_EQ(result.has_value(), c.bytes <= bound) << c.name;
        if (result) {
            EXPECT_EQ(result->body.size(), c.bytes) << c.name;
        }
        EXPECT_LT(growth, std::min(c.bytes, bound) + bound / 8) << c.name << ": " << growth / mib << " MiB";
    }
}

}  // namespace
}  // namespace recorder_core::http
