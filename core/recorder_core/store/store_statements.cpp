/*
 * Binds Param values to prepared statements by position and wraps prepare, bind and run into one
 * call; every store operation writes its SQL through this layer. Text parameters are mended to
 * valid UTF-8 before binding, while a path that is not valid UTF-8 is refused.
 */
#include "recorder_core/store/store_statements.hpp"

#include <fmt/format.h>

#include "recorder_core/base/overloaded.hpp"
#include "recorder_core/base/try.hpp"
#include "recorder_core/base/utf8.hpp"
#include "recorder_core/store/sqlite.hpp"

namespace recorder_core::store::detail {

sqlite::Result<void> bind_all(sqlite::Statement& statement, std::initializer_list<Param> params) {
    // SQLite numbers parameters from 1, so the first entry binds ?1.
    int index = 1;
    for (const Param& param : params) {
        auto bound =
            std::visit(base::Overloaded{
                           [&](std::nullptr_t) { return statement.bind_null(index); },
                           // Every text the store keeps is valid UTF-8: one row with broken bytes
                           // would make every read of the list fail.
                           [&](std::string_view text) {
                               // Invalid text is stored in its lossy form rather than refused.
                               return base::utf8::is_valid(text)
                                          ? statement.bind(index, text)
                                          : statement.bind(index, std::string_view(base::utf8::lossy(text)));
                           },
                           [&](auto value) { return statement.bind(index, value); },
                       },
                       param);
        // Stops at the first failed bind; later parameters stay unbound.
        if (!bound) {
            return bound;
        }
        ++index;
    }
    return {};
}

sqlite::Result<sqlite::Statement> prepare(sqlite::Database& db, std::string_view sql,
                                          std::initializer_list<Param> params) {
    auto statement = QM_TRY(db.prepare(sql));
    QM_TRY(bind_all(statement, params));
    return statement;
}

StoreResult<void> execute(sqlite::Database& db, std::string_view sql, std::initializer_list<Param> params) {
    auto statement = QM_TRY(prepare(db, sql, params));
    QM_TRY(statement.run());
    return {};
}

StoreResult<std::string> path_text(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // Unlike bind_all, a path is refused rather than mended: a lossy path would no longer name the
    // file it came from.
    if (!base::utf8::is_valid(bytes)) {
        return std::unexpected(
            StoreError::corrupt(fmt::format("non-utf8 path: {}", base::utf8::lossy(bytes))));
    }
    return bytes;
}

}  // namespace recorder_core::store::detail
