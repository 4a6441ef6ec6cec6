/*
 * Registers the page's state commands in a CommandTable: reading and saving settings, writing and
 * checking API keys, and querying and editing calls. Each handler decodes its arguments with
 * QM_TRY, which ends the handler with the decoding error as its answer. It then turns the
 * AppResult it gets into a CommandAnswer: JSON text on success, the error's text otherwise. Only
 * the two key commands are registered as asynchronous and run their body through run_blocking; all
 * the others run inline. The four edit commands go through `edited`, so a call-updated event
 * follows only a successful edit.
 */
#include "quillmoor_lib/commands/state_commands.hpp"

#include <fmt/format.h>

#include "quillmoor_lib/commands/api_keys.hpp"
#include "quillmoor_lib/commands/call_queries.hpp"
#include "quillmoor_lib/state/app_state.hpp"
#include "quillmoor_lib/state/current_settings.hpp"
#include "quillmoor_lib/state/events.hpp"
#include "quillmoor_lib/state/shell_ops.hpp"
#include "recorder_core/base/try.hpp"
#include "recorder_core/secrets/secret_store.hpp"

namespace quillmoor_lib::commands {
namespace {

using recorder_core::secrets::Service;

// The JSON answer of every command that succeeds without a value.
constexpr std::string_view null_json = "null";

// A void result becomes "null" on success; a failure becomes its error text, with nothing else of
// the error kept.
CommandAnswer nothing(state::AppResult<void> done) {
    if (!done) {
        return std::unexpected(done.error().text);
    }
    return std::string(null_json);
}

// Like `nothing`, but a value is serialised by whichever `json_text` overload matches T.
template <typename T>
CommandAnswer answer(state::AppResult<T> value) {
    if (!value) {
        return std::unexpected(value.error().text);
    }
    // The overload is picked at instantiation, so T needs a visible `json_text` overload.
    return json_text(*value);
}

// An answer the state has written as JSON text already.
CommandAnswer written(state::AppResult<std::string> text) {
    if (!text) {
        return std::unexpected(text.error().text);
    }
    // The text is moved out unchanged, without another round of JSON encoding.
    return std::move(*text);
}

// A successful edit tells every window that the call changed.
CommandAnswer edited(const state::AppHandle& app, std::int64_t id, state::AppResult<void> done) {
    // A failed edit sends no event, so the windows keep what they show.
    if (done) {
        state::emit_call_updated(app, id);
    }
    return nothing(std::move(done));
}

// Saves first and applies autostart second; each step has its own error answer.
CommandAnswer save_settings(const state::AppHandle& app, const CommandArgs& args) {
    auto settings = QM_TRY(args.settings("settings"));
    // Copied before `settings` is moved into `save`, after which its members can no longer be
    // relied on.
    bool autostart = settings.autostart;
    // A failed save returns here, before the login registration is touched.
    if (auto saved = app.state().settings().save(std::move(settings)); !saved) {
        return std::unexpected(saved.error().text);
    }
    // The save stands; the page must still learn that the login registration did not follow it.
    if (auto applied = state::apply_autostart(app, autostart); !applied) {
        return std::unexpected(
            fmt::format("Einstellungen gespeichert, aber Autostart konnte nicht geändert werden: {}",
                        applied.error().display()));
    }
    // Both the save and the autostart change succeeded.
    return std::string(null_json);
}

// The DeepScript key is the page's; the CRM key only the login flow's. Refused before any blocking work.
Decoded<Service> page_service(const CommandArgs& args) {
    auto service = QM_TRY(args.service("service"));
    // Only the backend service is refused; every other service the argument decodes to passes
    // through.
    if (service == Service::backend) {
        return std::unexpected("Dieser Schlüssel wird über die Backend-Anmeldung verwaltet");
    }
    return service;
}

}  // namespace

// Compact layout, as the header states for the page.
std::string json_text(const recorder_core::settings::Settings& value) {
    return recorder_core::settings::to_json(value, recorder_core::settings::Layout::compact);
}

// Each name is bound to an execution mode and a handler; the names are the ones the page calls.
void add_state_commands(CommandTable& table) {
    table.add("get_settings",
              {Execution::inline_call, [](const state::AppHandle& app, const CommandArgs&) -> CommandAnswer {
                   // Answers a snapshot of the current settings, never a value that can still
                   // change.
                   return json_text(app.state().settings().snapshot());
               }});
    table.add("save_settings", {Execution::inline_call, save_settings});
    table.add(
        "set_api_key",
        {Execution::asynchronous, [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
             // Both arguments are decoded on the calling side, so a refused service or a missing
             // key answers before any work reaches the pool.
             Service service = QM_TRY(page_service(args));
             std::string key = QM_TRY(args.text("key"));
             // The blocking body captures `service` and `key` by reference.
             return run_blocking(app, [&] { return nothing(set_api_key(app.state(), service, key)); });
         }});
    table.add("has_api_key", {Execution::asynchronous,
                              [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
                                  Service service = QM_TRY(page_service(args));
                                  return run_blocking(app, [&]() -> CommandAnswer {
                                      auto stored = has_api_key(app.state(), service);
                                      if (!stored) {
                                          return std::unexpected(stored.error().text);
                                      }
                                      // Bare JSON booleans, not objects.
                                      return *stored ? "true" : "false";
                                  });
                              }});

    table.add("list_calls",
              {Execution::inline_call, [](const state::AppHandle& app, const CommandArgs&) -> CommandAnswer {
                   // The call list arrives as JSON text already, so `written` passes it on
                   // unchanged.
                   return written(list_calls(app.state()));
               }});
    table.add("get_call", {Execution::inline_call,
                           [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
                               // An id that does not decode as a signed integer answers with the
                               // decoding error, and the query never runs.
                               return answer(get_call(app.state(), QM_TRY(args.signed_integer("id"))));
                           }});
    table.add(
        "get_call_brief",
        {Execution::inline_call, [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
             return answer(get_call_brief(app.state(), QM_TRY(args.signed_integer("id"))));
         }});
    table.add("rename_call", {Execution::inline_call,
                              [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
                                  auto id = QM_TRY(args.signed_integer("id"));
                                  // The title is optional text: an absent title reaches
                                  // `rename_call` as an empty optional, not as an error.
                                  auto title = QM_TRY(args.optional_text("title"));
                                  return edited(app, id, rename_call(app.state(), id, title));
                              }});
    table.add("rename_speaker", {Execution::inline_call,
                                 [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
                                     auto id = QM_TRY(args.signed_integer("id"));
                                     auto key = QM_TRY(args.text("speakerKey"));
                                     auto name = QM_TRY(args.text("name"));
                                     // The speaker key and the new name are both required text.
                                     return edited(app, id, rename_speaker(app.state(), id, key, name));
                                 }});
    table.add("merge_speakers", {Execution::inline_call,
                                 [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
                                     auto id = QM_TRY(args.signed_integer("id"));
                                     auto from = QM_TRY(args.text("fromKey"));
                                     auto into = QM_TRY(args.text("intoKey"));
                                     // Merges the speaker `fromKey` into `intoKey` within call
                                     // `id`.
                                     return edited(app, id, merge_speakers(app.state(), id, from, into));
                                 }});
    table.add("unmerge_speaker", {Execution::inline_call,
                                  [](const state::AppHandle& app, const CommandArgs& args) -> CommandAnswer {
                                      auto id = QM_TRY(args.signed_integer("id"));
                                      auto from = QM_TRY(args.text("fromKey"));
                                      // Needs only the merged speaker's key; like every edit, it
                                      // emits the update on success only.
                                      return edited(app, id, unmerge_speaker(app.state(), id, from));
                                  }});
}

}  // namespace quillmoor_lib::commands
