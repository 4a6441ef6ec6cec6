#pragma once
// Waiting for blocking work (the store, the credential store, files, the network) from a task: the work
// runs on the executor's blocking pool, never on a task worker, and a failure of the pool job itself becomes
// the text the caller reports.
//
// Threading: call from a task or any thread but the blocking pool's own (a pool job waiting for another
// could exhaust the pool). Hold no lock while waiting.
#include <fmt/format.h>
#include <cstdint>
#include <exception>
#include <expected>
#include <future>
#include <string>
#include <type_traits>

#include "quillmoor_lib/state/app_handle.hpp"
#include "recorder_core/runtime/executor.hpp"

namespace quillmoor_lib::commands {

// A number for each pool job, so that its failure text names it.
std::uint64_t next_pool_task_number();

// Runs `work` on the blocking pool and waits for its result. A body that throws answers
// "task {} panicked with message {}"; one that the pool dropped before it ran answers "task {} was
// cancelled".
template <typename F>
auto on_blocking_pool(const state::AppHandle& app, F work)
    -> std::expected<std::invoke_result_t<F>, std::string> {
    const std::uint64_t task = next_pool_task_number();
    auto result = app.executor().spawn_blocking(std::move(work));
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            result.get();
            return {};
        } else {
            return result.get();
        }
    } catch (const std::future_error&) {
        return std::unexpected(fmt::format("task {} was cancelled", task));
    } catch (const std::exception& fault) {
        return std::unexpected(fmt::format("task {} panicked with message {}", task, fault.what()));
    } catch (...) {
        return std::unexpected(fmt::format("task {} panicked", task));
    }
}

}  // namespace quillmoor_lib::commands
