#pragma once
// Decoding the arguments object of one command call. Each accessor reads one key and answers its value or
// the page's text for a wrong call: "invalid args `{key}` for command `{command}`: {message}", where the
// message is "command {} missing required key {}", "command {} expected a value for key {} but the IPC call
// used a bytes payload" (the arguments are no JSON object) or the JSON reader's own message. Keys are
// case-sensitive; undeclared keys are ignored. A command decodes its parameters in their declared order and
// stops at the first failure.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "recorder_core/base/strict_json.hpp"
#include "recorder_core/secrets/secret_store.hpp"
#include "recorder_core/settings/settings.hpp"

namespace quillmoor_lib::commands {

template <typename T>
using Decoded = std::expected<T, std::string>;

class CommandArgs {
  public:
    // `args`: the arguments as the page sent them, parsed once; anything but a JSON object counts as a bytes
    // payload.
    CommandArgs(std::string_view command, recorder_core::base::strict_json::Value args);

    Decoded<std::int64_t> signed_integer(std::string_view key) const;
    Decoded<std::uint64_t> unsigned_integer(std::string_view key) const;
    Decoded<std::string> text(std::string_view key) const;
    // Missing or null: none.
    Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
    Decoded<recorder_core::secrets::Service> service(std::string_view key) const;
    Decoded<recorder_core::settings::Settings> settings(std::string_view key) const;

  private:
    // The value under `key`, or the text of a missing key or bytes payload.
    Decoded<const recorder_core::base::strict_json::Value*> find(std::string_view key, bool optional) const;
    std::string invalid(std::string_view key, std::string_view message) const;
    template <typename T>
    Decoded<T> read(std::string_view key, recorder_core::base::strict_json::Result<T> (*reader)(
                                              const recorder_core::base::strict_json::Value&)) const;

    std::string command_;
    std::optional<recorder_core::base::strict_json::Value> object_;  // none: not a JSON object
};

}  // namespace quillmoor_lib::commands
