#pragma once
// The one door through which the program talks HTTP to its services. A request is a plain record that knows
// nothing of the HTTP library; the answer is the status and the whole body. HTTP statuses are never errors
// here: every answer that arrives is an `HttpResponse`, and judging it is the caller's business. `HttpError`
// covers only what prevents an answer.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace recorder_core::http {

enum class HttpMethod { Get, Post, Delete };

// A plain form field: no file name, no content type.
struct TextPart {
    std::string name;
    std::string value;
};

// A form field whose content is the file at `path`, streamed from disk while the request is sent. `mime` is
// checked when the request is sent.
struct FilePart {
    std::string name;
    std::string file_name;
    std::filesystem::path path;
    std::string mime;
};

using FormPart = std::variant<TextPart, FilePart>;

struct EmptyBody {};
// JSON text the caller wrote, sent as it is with "Content-Type: application/json" unless the caller set a
// Content-Type.
struct JsonBody {
    std::string text;
};
// Sent as "multipart/form-data", the parts in list order.
struct MultipartBody {
    std::vector<FormPart> parts;
};

using HttpBody = std::variant<EmptyBody, JsonBody, MultipartBody>;

// One piece of the answer's body as it arrives, for callers that show the progress of a long download.
struct BodyChunk {
    std::uint16_t status = 0;  // of the answer the piece belongs to
    std::size_t length = 0;
    // The answer's Content-Length when it gave a valid one.
    std::optional<std::uint64_t> announced_length;
};

struct HttpRequest {
    std::string url;  // absolute, including any query
    // One header line per pair, in list order; a name given twice gives two lines. Names and values holding
    // CR, LF or other characters a header line cannot carry are refused before anything is sent.
    std::vector<std::pair<std::string, std::string>> headers;
    HttpBody body;
    bool follow_redirects = false;  // true: up to 10 redirects; false: a 3xx answer is returned as it is
    HttpMethod method = HttpMethod::Get;
    // Bounds this request as a whole in place of the client's total time-out.
    std::optional<std::chrono::milliseconds> total_timeout{};
    // Called on the sending thread for every piece of the final answer's body, before `send` returns.
    std::function<void(const BodyChunk&)> on_body_chunk{};
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;  // the complete body as bytes, empty when the answer had none

    friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

struct HttpError {
    enum class Kind {
        Io,       // a file part cannot be opened, or its MIME text is invalid; nothing was sent
        Network,  // any other transport failure; `text` is the transport's own description
        Timeout,  // the total or the connect time-out expired
    };
    Kind kind;
    std::string text;  // empty for Timeout

    static HttpError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static HttpError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static HttpError timeout() { return {Kind::Timeout, {}}; }
    // What a request ends with when its caller asked it to stop; the caller has given up and ignores it.
    static HttpError cancelled() { return network("request cancelled by the caller"); }

    // German: it reaches the user inside the callers' messages.
    std::string display() const;

    friend bool operator==(const HttpError&, const HttpError&) = default;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

// Threading contract: `send` blocks the calling thread until the whole answer has arrived or the request has
// failed, so callers run it on a worker thread of their own. Any number of threads may call `send` on one
// client at the same time; requests do not wait for each other. A stop requested through `stop` cancels the
// request promptly wherever it is (connecting, uploading, downloading), closes the files opened for it and
// ends it with `HttpError::cancelled()`. Hold no lock while calling it.
//
// Repetition: a POST is never sent twice by the transport; when its connection drops, the failure is the
// result. A GET or DELETE may be sent once more on a new connection when the reused connection it went out on
// turns out closed before any byte of an answer arrived.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual HttpResult send(HttpRequest request, std::stop_token stop) = 0;
};

}  // namespace recorder_core::http
