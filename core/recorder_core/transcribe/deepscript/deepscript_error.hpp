#pragma once
// The error of every operation of the speech-to-text client. The user sees `user_message` (German); logs and
// the pipeline's English texts use `debug`.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace recorder_core::transcribe::deepscript {

struct DeepScriptError {
    enum class Kind {
        MissingKey,           // no API key: nothing was sent
        Unauthorized,         // the service refused the key (401)
        InsufficientBalance,  // an upload answered 402
        Rejected,             // an upload answered 422; `text` is the problem name
        Failed,     // `text` is the reason: an unreadable answer, an unexpected status, a failed job
        Timeout,    // a request timed out, or the job took longer than the client waits
        Transport,  // no answer arrived, or the service answered 429; `text` says why
    };
    Kind kind;
    std::string text;  // empty for the kinds without a payload

    static DeepScriptError missing_key() { return {Kind::MissingKey, {}}; }
    static DeepScriptError unauthorized() { return {Kind::Unauthorized, {}}; }
    static DeepScriptError insufficient_balance() { return {Kind::InsufficientBalance, {}}; }
    static DeepScriptError rejected(std::string problem) { return {Kind::Rejected, std::move(problem)}; }
    static DeepScriptError failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
    static DeepScriptError timeout() { return {Kind::Timeout, {}}; }
    static DeepScriptError transport(std::string reason) { return {Kind::Transport, std::move(reason)}; }

    // The error for an answer the calling operation did not expect: 401 is `Unauthorized`, 429 is
    // `Transport` "Rate limit", anything else `Failed` "HTTP {status}: {reason}" with the reason taken from
    // the problem record in the body ("detail", else "title", else "unbekannter Fehler").
    static DeepScriptError from_response(std::uint16_t status, std::string_view body);

    // German, the only form a user sees.
    std::string user_message() const;
    // The kind's name, followed by the payload as a quoted, escaped text in parentheses when there is one:
    // Transport("Rate limit").
    std::string debug() const;

    friend bool operator==(const DeepScriptError&, const DeepScriptError&) = default;
};

}  // namespace recorder_core::transcribe::deepscript
