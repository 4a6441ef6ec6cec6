/*
 * Reads the two CRM answers strictly. parse_then turns the body into a strict value and hands it
 * to a record reader; read_instant reads a date-time member as an RFC 3339 text and keeps only its
 * instant. A parse failure, a wrong member and an unparsable date-time all come back as one
 * strict_json error.
 */
#include "recorder_core/backend/backend_records.hpp"

namespace recorder_core::backend {
namespace {

namespace sj = base::strict_json;

sj::Result<date_time::Instant> read_instant(const sj::Value& value) {
    auto text = sj::read_string(value);
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto parsed = date_time::parse_rfc3339(*text);
    if (!parsed) {
        // The date-time parser's error is wrapped in a strict_json error so the record readers see
        // one error type.
        return std::unexpected(sj::Error{parsed.error()});
    }
    // Only the instant is kept and the text's offset is dropped, so "Z" and "+02:00" forms of the
    // same moment read equal.
    return parsed->instant;
}

template <class Read>
auto parse_then(std::string_view body, Read read) -> decltype(read(sj::Value{})) {
    auto value = sj::parse(body);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return read(*value);
}

}  // namespace

sj::Result<Created> read_created(std::string_view body) {
    return parse_then(body, [](const sj::Value& value) {
        return sj::read_record(value, "Created", Created{},
                               sj::required("key", &Created::key, sj::read_string),
                               sj::required("expiresAt", &Created::expires_at, read_instant));
    });
}

sj::Result<KeyInfo> read_key_info(std::string_view body) {
    return parse_then(body, [](const sj::Value& value) {
        return sj::read_record(value, "KeyInfo", KeyInfo{},
                               sj::required("label", &KeyInfo::label, sj::read_string),
                               sj::required("hint", &KeyInfo::hint, sj::read_string),
                               sj::required("username", &KeyInfo::username, sj::read_string),
                               sj::required("createdAt", &KeyInfo::created_at, read_instant),
                               sj::required("expiresAt", &KeyInfo::expires_at, read_instant));
    });
}

}  // namespace recorder_core::backend
