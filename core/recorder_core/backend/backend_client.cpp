/*
 * Sends the three CRM exchanges through a shared HTTP client and turns each answer into a value or
 * one BackendError. Every exchange goes through send, which adds the one credential header and an
 * Accept header, turns redirects off and maps a transport failure to Unreachable. The exchange
 * then branches on the status. Answer bodies are read with the strict JSON reader, either into
 * records (key creation, key info) or loosely into a library tree from which only the "id",
 * "error" and "errors" members are taken. The client holds only the normalized base address and
 * the HTTP client, so its const exchanges change no state.
 */
#include "recorder_core/backend/backend_client.hpp"

#include "recorder_core/backend/backend_login.hpp"
#include "recorder_core/base/json_writer.hpp"
#include "recorder_core/base/strict_json.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace recorder_core::backend {
namespace {

using Json = nlohmann::ordered_json;

// The message of a 2xx answer whose body lacks the expected content; it is reported together with
// that answer's status.
constexpr std::string_view unexpected_answer = "unerwartete Antwort";
constexpr std::string_view key_header = "X-Admin-Api-Key";

// The body of a request that sends one text: {"NAME":"TEXT"}.
http::JsonBody one_member_object(std::string_view name, std::string_view text) {
    // Built with the JSON writer rather than by pasting text together, e.g. name "label" and text
    // "PC" give {"label":"PC"}.
    return {base::json::JsonWriter().begin_object().key(name).string(text).end_object().take()};
}

// Any 2xx counts, e.g. 201 as well as 200.
bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}
// Any 3xx. Only key creation uses this, and it can see a 3xx at all because send turns redirects
// off.
bool is_redirect(std::uint16_t status) {
    return status >= 300 && status <= 399;
}

// The library's tree of a strictly read value. The strict reader limits the depth, so turning the tree back
// into text (which recurses) cannot exhaust the stack on a hostile answer.
Json to_library_json(const base::strict_json::Value& value) {
    // Arrays and objects recurse through to_library_json; ordered_json keeps insertion order, so
    // elements and members stay in the order they were read.
    struct Convert {
        Json operator()(std::nullptr_t) const { return nullptr; }
        Json operator()(bool flag) const { return flag; }
        Json operator()(std::int64_t number) const { return number; }
        Json operator()(std::uint64_t number) const { return number; }
        Json operator()(const base::strict_json::Float& number) const { return number.value; }
        Json operator()(const std::string& text) const { return text; }
        Json operator()(const base::strict_json::Value::Array& items) const {
            auto array = Json::array();
            for (const auto& item : items) {
                array.push_back(to_library_json(item));
            }
            return array;
        }
        Json operator()(const base::strict_json::Value::Object& members) const {
            auto object = Json::object();
            for (const auto& member : members) {
                object[member.key] = to_library_json(member.value);  // the last of duplicate keys wins
            }
            return object;
        }
        // Valid JSON that no value can hold (a number beyond a double's range) reads as null.
        Json operator()(const base::strict_json::Unreadable&) const { return nullptr; }
    };
    return std::visit(Convert{}, value.storage());
}

// A loosely read answer body: anything the strict reader refuses is a discarded value, never an exception.
Json parse_loosely(std::string_view body) {
    auto value = base::strict_json::parse(body);
    // A refused body becomes a discarded value, which is neither object nor array, so each
    // caller's is_object check fails and it falls back to its default.
    return value ? to_library_json(*value) : Json(Json::value_t::discarded);
}

// The value of a text member of an object, or nothing.
std::optional<std::string> text_member(const Json& body, std::string_view name) {
    // A discarded or non-object body, e.g. a bare array, has no members.
    if (!body.is_object()) {
        return std::nullopt;
    }
    const auto member = body.find(name);
    // A member that is present but not a string, e.g. "error": 5, counts as absent.
    if (member == body.end() || !member->is_string()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

// Indent -1 writes the value on one line without added spaces, e.g. {"field":"x"} or 42.
std::string compact_text(const Json& value) {
    // Parsed texts are valid UTF-8, so the replacing handler never changes anything; it only rules out a
    // throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Used when a 2xx body cannot be read into the expected result; the status kept is that of the
// successful answer, e.g. 200.
BackendError unexpected(std::uint16_t status) {
    return {BackendError::Http{std::string(unexpected_answer), status}};
}

// The server's "error" text (or an empty message) with the answer's status.
BackendError http_error(const http::HttpResponse& response) {
    // A body without a string "error" member gives an empty message, which the display text then
    // leaves out.
    return {
        BackendError::Http{text_member(parse_loosely(response.body), "error").value_or(""), response.status}};
}

// The elements of "errors" joined with "; ", else the "error" text, else nothing.
std::string rejection_message(std::string_view body) {
    const Json json = parse_loosely(body);
    if (json.is_object()) {
        const auto errors = json.find("errors");
        // An empty array falls through to the "error" text. Example: {"errors":["too
        // long",{"f":1}]} gives "too long; {"f":1}", with non-string elements written as compact
        // JSON.
        if (errors != json.end() && errors->is_array() && !errors->empty()) {
            std::vector<std::string> messages;
            for (const Json& element : *errors) {
                messages.push_back(element.is_string() ? element.get<std::string>() : compact_text(element));
            }
            return fmt::format("{}", fmt::join(messages, "; "));
        }
    }
    // Also reached for a body that is not an object; the result is then empty.
    return text_member(json, "error").value_or("");
}

// Statuses of the requests made with the CRM key that their exchange does not handle itself.
BackendError key_request_error(const http::HttpResponse& response) {
    // Only 401 and 503 get their own error; e.g. 403 or 500 becomes Http with the server's "error"
    // text.
    switch (response.status) {
        case 401:
            return {BackendError::KeyInvalid{}};
        case 503:
            return {BackendError::Unavailable{}};
        default:
            return http_error(response);
    }
}

// The transcript id: a number as its JSON text, or a non-empty text.
std::optional<std::string> transcript_id(std::string_view body) {
    const Json json = parse_loosely(body);
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto id = json.find("id");
    if (id == json.end()) {
        return std::nullopt;
    }
    // nlohmann's is_number covers integers and floats but not booleans, so 42 gives "42" while
    // true gives nothing.
    if (id->is_number()) {
        return compact_text(*id);
    }
    // An empty string is refused like a missing id.
    if (id->is_string() && !id->get_ref<const std::string&>().empty()) {
        return id->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

std::string normalize_base_url(std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') {
        base_url.remove_suffix(1);
    }
    return std::string(base_url);
}

BackendClient::BackendClient(std::string_view base_url, std::shared_ptr<http::HttpClient> http)
    : base_url_(normalize_base_url(base_url)), http_(std::move(http)) {}

std::string BackendClient::api_keys_url() const {
    return fmt::format("{}/admin/api-keys", base_url_);
}

std::string BackendClient::login_page_url() const {
    return backend::login_page_url(base_url_);
}

bool BackendClient::is_past_login(std::string_view page_url) const {
    return backend::is_past_login(base_url_, page_url);
}

std::expected<http::HttpResponse, BackendError> BackendClient::send(http::HttpMethod method, std::string url,
                                                                    std::string_view header_name,
                                                                    std::string_view header_value,
                                                                    http::HttpBody body,
                                                                    std::stop_token stop) const {
    // The given header comes first, then Accept. follow_redirects is off so that a 3xx reaches the
    // exchange as a status instead of being followed.
    http::HttpRequest request{
        .url = std::move(url),
        .headers = {{std::string(header_name), std::string(header_value)}, {"Accept", "application/json"}},
        .body = std::move(body),
        .follow_redirects = false,
        .method = method,
    };
    auto response = http_->send(std::move(request), std::move(stop));
    // Only a transport failure lands here; any HTTP status, error or not, arrives as a response.
    if (!response) {
        return std::unexpected(BackendError{BackendError::Unreachable{response.error().display()}});
    }
    return std::move(*response);
}

std::expected<std::string, BackendError> BackendClient::upload_transcript(std::string_view key,
                                                                          std::string_view document,
                                                                          std::stop_token stop) const {
    auto response = send(http::HttpMethod::Post, fmt::format("{}/admin/api/phone-transcripts", base_url_),
                         key_header, key, one_member_object("text", document), std::move(stop));
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    // A 2xx without a usable id is an error, never an empty id.
    if (is_success(response->status)) {
        auto id = transcript_id(response->body);
        if (!id) {
            return std::unexpected(unexpected(response->status));
        }
        return std::move(*id);
    }
    // Only the upload treats 400 and 422 as a rejection of the document; in key_info they become
    // Http errors.
    if (response->status == 400 || response->status == 422) {
        return std::unexpected(BackendError{BackendError::Rejected{rejection_message(response->body)}});
    }
    return std::unexpected(key_request_error(*response));
}

std::expected<KeyInfo, BackendError> BackendClient::key_info(std::string_view key,
                                                             std::stop_token stop) const {
    auto response = send(http::HttpMethod::Get, fmt::format("{}/admin/api/key", base_url_), key_header, key,
                         http::EmptyBody{}, std::move(stop));
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    // Any non-2xx status, 3xx included, goes through the key error mapping.
    if (!is_success(response->status)) {
        return std::unexpected(key_request_error(*response));
    }
    // The body must hold all five members with the right types; if one is missing, the whole
    // answer is unexpected.
    auto info = read_key_info(response->body);
    if (!info) {
        return std::unexpected(unexpected(response->status));
    }
    return std::move(*info);
}

std::expected<Created, BackendError> BackendClient::create_key(std::string_view cookie_header,
                                                               std::string_view label,
                                                               std::stop_token stop) const {
    auto response = send(http::HttpMethod::Post, api_keys_url(), "Cookie", cookie_header,
                         one_member_object("label", label), std::move(stop));
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    const std::uint16_t status = response->status;
    if (is_success(status)) {
        auto created = read_created(response->body);
        // A record with an empty key is treated like an unreadable one, so a success always
        // carries a non-empty key.
        if (!created || created->key.empty()) {
            return std::unexpected(unexpected(status));
        }
        return std::move(*created);
    }
    // A redirect and 401 both mean the cookies carry no login. Here 503 is not Unavailable but
    // falls through to an Http error.
    if (is_redirect(status) || status == 401) {
        return std::unexpected(BackendError{BackendError::NotLoggedIn{}});
    }
    if (status == 403) {
        return std::unexpected(BackendError{BackendError::LoginCannotCreateKey{}});
    }
    return std::unexpected(http_error(*response));
}

}  // namespace recorder_core::backend
