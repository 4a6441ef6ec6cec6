#pragma once
// Internal to the store module: running one statement with positional parameters, and the value conversions
// every store operation shares. Callers hold the store's lock.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/store/sqlite.hpp"
#include "recorder_core/store/store_error.hpp"

namespace recorder_core::store::detail {

// One positional parameter: NULL, an integer (ids, counters, flags as 0/1), a real or a text.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string_view>;

inline Param optional_param(const std::optional<std::string>& text) {
    return text ? Param(std::string_view(*text)) : Param(nullptr);
}

// Binds `params` as ?1, ?2, ... in order.
sqlite::Result<void> bind_all(sqlite::Statement& statement, std::initializer_list<Param> params);

// Prepares `sql` anew and binds `params`.
sqlite::Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql,
                                          std::initializer_list<Param> params);

// Prepares, binds and runs one statement that yields no rows of interest.
StoreResult<void> execute(sqlite::Database& db, std::string_view sql, std::initializer_list<Param> params);

// A path as the text stored for it, or `Corrupt` "non-utf8 path: {}" (shown with U+FFFD for invalid parts).
StoreResult<std::string> path_text(const std::filesystem::path& path);

}  // namespace recorder_core::store::detail
