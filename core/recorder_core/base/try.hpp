#pragma once
// QM_TRY(expr): the value of a std::expected, or return its error from the enclosing function (whose result
// type must accept a std::unexpected of that error). Works for expected<void, E> too. Uses a GNU statement
// expression, which gnu++2b offers.
#include <expected>
#include <utility>

#define QM_TRY(...)                                                    \
    ({                                                                 \
        auto qm_try_result_ = (__VA_ARGS__);                           \
        if (!qm_try_result_) {                                         \
            return std::unexpected(std::move(qm_try_result_).error()); \
        }                                                              \
        *std::move(qm_try_result_);                                    \
    })
