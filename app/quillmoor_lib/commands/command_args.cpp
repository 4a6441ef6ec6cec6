/*
 * Implements the argument accessors: each finds its key in the kept object, runs a strict JSON
 * reader on the value and wraps any failure with the key and command name. A payload that is no
 * object is kept as no object at all, so every accessor then fails with the bytes-payload text.
 */
#include "quillmoor_lib/commands/command_args.hpp"

#include <fmt/format.h>

namespace quillmoor_lib::commands {

namespace strict_json = recorder_core::base::strict_json;

namespace {

strict_json::Result<std::int64_t> read_i64(const strict_json::Value& value) {
    return strict_json::read_integer<std::int64_t>(value);
}

strict_json::Result<std::uint64_t> read_u64(const strict_json::Value& value) {
    return strict_json::read_integer<std::uint64_t>(value);
}

// The name is read as a string first; a string naming no service gets a message listing both
// accepted names, so "foo" answers "unknown variant `foo`, expected `deepscript` or `backend`".
strict_json::Result<recorder_core::secrets::Service> read_service(const strict_json::Value& value) {
    auto name = strict_json::read_string(value);
    if (!name) {
        return std::unexpected(name.error());
    }
    auto service = recorder_core::secrets::service_from_name(*name);
    if (!service) {
        return std::unexpected(strict_json::Error{
            fmt::format("unknown variant `{}`, expected `deepscript` or `backend`", *name)});
    }
    return *service;
}

}  // namespace

CommandArgs::CommandArgs(std::string_view command, strict_json::Value args) : command_(command) {
    // Only an object is kept; an array, a number or any other value leaves `object_` empty.
    if (args.get_if<strict_json::Value::Object>()) {
        object_ = std::move(args);
    }
}

std::string CommandArgs::invalid(std::string_view key, std::string_view message) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message);
}

Decoded<const strict_json::Value*> CommandArgs::find(std::string_view key, bool optional) const {
    if (!object_) {
        return std::unexpected(invalid(
            key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             command_, key)));
    }
    // A linear scan with exact, case-sensitive comparison; if a key repeats, the first member with
    // it wins.
    for (const auto& member : *object_->get_if<strict_json::Value::Object>()) {
        if (member.key == key) {
            return &member.value;
        }
    }
    // Only a missing key is forgiven for an optional read; a bytes payload has already failed
    // above either way.
    if (optional) {
        return nullptr;
    }
    return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
}

template <typename T>
Decoded<T> CommandArgs::read(std::string_view key,
                             strict_json::Result<T> (*reader)(const strict_json::Value&)) const {
    // A required lookup: a missing key answers its already wrapped text, and a bad value is
    // wrapped below with the reader's message.
    auto value = find(key, false);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto decoded = reader(**value);
    if (!decoded) {
        return std::unexpected(invalid(key, decoded.error().message));
    }
    return std::move(*decoded);
}

Decoded<std::int64_t> CommandArgs::signed_integer(std::string_view key) const {
    return read(key, read_i64);
}

Decoded<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
    return read(key, read_u64);
}

Decoded<std::string> CommandArgs::text(std::string_view key) const {
    return read(key, strict_json::read_string);
}

Decoded<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    auto value = find(key, true);
    if (!value) {
        return std::unexpected(value.error());
    }
    // An explicit JSON null counts as absent, the same as a missing key; any other value that is
    // no string still fails.
    if (*value == nullptr || (*value)->is_null()) {
        return std::nullopt;
    }
    auto decoded = strict_json::read_string(**value);
    if (!decoded) {
        return std::unexpected(invalid(key, decoded.error().message));
    }
    return std::move(*decoded);
}

Decoded<recorder_core::secrets::Service> CommandArgs::service(std::string_view key) const {
    return read(key, read_service);
}

Decoded<recorder_core::settings::Settings> CommandArgs::settings(std::string_view key) const {
    return read(key, recorder_core::settings::read_settings);
}

}  // namespace quillmoor_lib::commands
