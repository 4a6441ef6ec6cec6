#include "recorder_core/pipeline/pipeline.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "recorder_core/audio/flac/flac_conversion.hpp"
#include "recorder_core/base/log_targets.hpp"
#include "recorder_core/base/logging.hpp"
#include "recorder_core/base/try.hpp"
#include "recorder_core/date_time/date_time.hpp"
#include "recorder_core/pipeline/remote_job_cleanup.hpp"
#include "recorder_core/platform/file_io.hpp"
#include "recorder_core/transcript/transcript_assembly.hpp"

namespace recorder_core::pipeline {
namespace {

using store::CallId;
using store::CallStatus;
using transcribe::TranscribeOptions;
using transcribe::Transcriber;
using transcribe::deepscript::DeepScriptError;
using transcript::Word;

std::shared_ptr<spdlog::logger> logger() {
    return base::logging::get(base::log_targets::pipeline);
}

// The two FLAC files of one run, mic first. Whenever the guard ends (success, failure, a dropped task, an
// exception) both files are removed; a missing file counts as removed.
class FlacFiles {
  public:
    FlacFiles(std::filesystem::path mic, std::filesystem::path out)
        : paths_{std::move(mic), std::move(out)} {}
    ~FlacFiles() { remove(); }
    FlacFiles(const FlacFiles&) = delete;
    FlacFiles& operator=(const FlacFiles&) = delete;

    const std::filesystem::path& mic() const { return paths_[0]; }
    const std::filesystem::path& out() const { return paths_[1]; }

    // Removes both files now; later calls (and the destructor) do nothing.
    void remove() noexcept {
        if (removed_) {
            return;
        }
        removed_ = true;
        for (const auto& path : paths_) {
            std::error_code error;
            std::filesystem::remove(path, error);
            if (error) {
                auto io = base::IoError::from_error_code(error);
                if (!io.is_not_found()) {
                    logger()->warn("could not remove {}: {}", path.string(), io.text);
                }
            }
        }
    }

  private:
    std::array<std::filesystem::path, 2> paths_;
    bool removed_ = false;
};

// Runs `first` on the calling thread and `second` beside it on the blocking pool, or after `first` when no
// thread can be had for it; returns both results once both have ended.
template <typename First, typename Second>
auto run_side_by_side(runtime::Executor& executor, First first, Second second) {
    auto beside = executor.start_blocking(std::move(second));
    // `second` works on what the caller holds: this frame ends only after a started `second` has, also when
    // `first` throws. A `second` that never started is left undone.
    struct AwaitStarted {
        std::future<std::invoke_result_t<Second&>>& beside;
        ~AwaitStarted() {
            if (beside.valid() && beside.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
                beside.wait();
            }
        }
    } await_started{beside};
    auto first_result = first();
    return std::pair(std::move(first_result), beside.get());
}

struct TrackWords {
    std::vector<Word> mic;
    std::vector<Word> out;
};

// Waits for both jobs side by side. The first wait to fail in time stops the other at once and decides the
// error; a stop of the task stops both.
std::expected<TrackWords, DeepScriptError> wait_for_both(runtime::Executor& executor,
                                                         Transcriber& transcriber, const std::string& mic_job,
                                                         const std::string& out_job,
                                                         std::stop_token task_stop) {
    std::stop_source both;
    std::stop_callback forward_task_stop(task_stop, [&] { both.request_stop(); });
    std::mutex failure_mutex;
    std::optional<DeepScriptError> first_failure;  // guarded by failure_mutex
    auto wait = [&](const std::string& job) {
        auto words = transcriber.wait(job, both.get_token());
        if (!words) {
            std::lock_guard lock(failure_mutex);
            if (!first_failure) {
                first_failure = words.error();
            }
            both.request_stop();
        }
        return words;
    };
    auto [mic, out] = run_side_by_side(
        executor, [&] { return wait(mic_job); }, [&] { return wait(out_job); });
    if (first_failure) {
        return std::unexpected(std::move(*first_failure));
    }
    return TrackWords{std::move(*mic), std::move(*out)};
}

struct Uploads {
    std::expected<std::string, PipelineError> mic;
    std::expected<std::string, PipelineError> out;

    // The remote jobs that were made, whatever became of the other upload.
    std::vector<std::string> job_ids() const {
        std::vector<std::string> ids;
        for (const auto* upload : {&mic, &out}) {
            if (*upload) {
                ids.push_back(**upload);
            }
        }
        return ids;
    }
};

// Uploads both tracks side by side: the own voice as one speaker, the other side as any number.
Uploads upload_both(runtime::Executor& executor, store::Store& store, Transcriber& transcriber,
                    CallId call_id, const FlacFiles& flac, const TranscribeOptions& options_template,
                    std::stop_token stop) {
    logger()->info("call {}: uploading both tracks", call_id);
    TranscribeOptions mic_options = options_template;
    mic_options.single_speaker = true;
    TranscribeOptions out_options = options_template;
    out_options.single_speaker = false;
    auto [mic, out] = run_side_by_side(
        executor,
        [&] { return upload_track(store, transcriber, call_id, "mic", flac.mic(), mic_options, stop); },
        [&] { return upload_track(store, transcriber, call_id, "out", flac.out(), out_options, stop); });
    return Uploads{std::move(mic), std::move(out)};
}

// The words of both uploaded tracks. The mic upload's error wins; the out upload's error is then dropped
// without a log.
std::expected<TrackWords, PipelineError> words_of(runtime::Executor& executor, Transcriber& transcriber,
                                                  CallId call_id, Uploads& uploads, std::stop_token stop) {
    if (!uploads.mic) {
        return std::unexpected(std::move(uploads.mic).error());
    }
    if (!uploads.out) {
        return std::unexpected(std::move(uploads.out).error());
    }
    logger()->info("call {}: waiting for remote jobs {} and {}", call_id, *uploads.mic, *uploads.out);
    auto words = wait_for_both(executor, transcriber, *uploads.mic, *uploads.out, std::move(stop));
    if (!words) {
        return std::unexpected(PipelineError(PipelineError::Transcribe{std::move(words).error()}));
    }
    return std::move(*words);
}

// A run up to, not including, setting the call "done": skip a call already transcribed (only deleting its
// remote jobs), mark it "processing", convert both tracks to FLAC, upload them side by side, wait for both
// transcripts, delete the remote jobs, merge the words into segments and store them with the transcription
// time. The FLAC files' guard ends inside, so they are gone before the caller writes the outcome.
std::expected<void, PipelineError> transcribe_call(runtime::Executor& executor, store::Store& store,
                                                   Transcriber& transcriber,
                                                   const TranscribeOptions& options_template,
                                                   const std::filesystem::path& upload_folder, CallId call_id,
                                                   std::stop_token stop) {
    auto call = QM_TRY(store.call_by_id(call_id));
    if (!call) {
        return std::unexpected(PipelineError(PipelineError::CallNotFound{call_id}));
    }
    // Segments are only looked for when no transcription time is stored.
    if (call->transcribed_at || !QM_TRY(store.load_segments(call_id)).empty()) {
        delete_remote_jobs(store, transcriber, call_id, {}, stop);
        return {};
    }

    QM_TRY(store.set_status(call_id, CallStatus::Processing, std::nullopt));
    if (auto created = platform::create_private_folders(upload_folder); !created) {
        return std::unexpected(PipelineError(PipelineError::Io{upload_folder, created.error()}));
    }
    FlacFiles flac(upload_folder / fmt::format("{}-mic.flac", call_id),
                   upload_folder / fmt::format("{}-out.flac", call_id));
    QM_TRY(convert_track(executor, call->mic_path, flac.mic()));
    QM_TRY(convert_track(executor, call->out_path, flac.out()));

    Uploads uploads = upload_both(executor, store, transcriber, call_id, flac, options_template, stop);
    const std::vector<std::string> job_ids = uploads.job_ids();
    auto outcome = words_of(executor, transcriber, call_id, uploads, stop);
    // A dropped task deletes nothing: its recorded jobs wait for the clean-up at the next start.
    if (stop.stop_requested()) {
        if (!outcome) {
            return std::unexpected(std::move(outcome).error());
        }
        return {};
    }
    delete_remote_jobs(store, transcriber, call_id, job_ids, stop);
    if (!outcome) {
        return std::unexpected(std::move(outcome).error());
    }

    auto segments = transcript::merge_track_words(outcome->mic, outcome->out);
    QM_TRY(store.replace_segments(call_id, segments));
    QM_TRY(store.set_transcribed_at(call_id, date_time::now_local()));
    logger()->info("call {}: transcribed, {} segments", call_id, segments.size());
    flac.remove();
    return {};
}

}  // namespace

std::expected<void, PipelineError> convert_track(runtime::Executor& executor,
                                                 const std::filesystem::path& wav_path,
                                                 const std::filesystem::path& flac_path) {
    // The job owns copies of both paths; waiting for it also keeps a dropped task's guard from running
    // before the job has written (and so could leave behind) its file. With no thread to be had, the
    // conversion runs here.
    std::expected<void, base::IoError> converted;
    try {
        converted = executor.run_blocking(
            [wav = wav_path, flac = flac_path] { return audio::flac::convert_wav_to_flac(wav, flac); });
    } catch (const std::exception& fault) {
        converted = std::unexpected(base::IoError{base::IoErrorKind::Other, fault.what()});
    } catch (...) {
        converted = std::unexpected(
            base::IoError{base::IoErrorKind::Other, "conversion job ended by an unknown exception"});
    }
    if (!converted) {
        return std::unexpected(PipelineError(PipelineError::Io{wav_path, std::move(converted).error()}));
    }
    return {};
}

std::expected<std::string, PipelineError> upload_track(store::Store& store, Transcriber& transcriber,
                                                       CallId call_id, std::string_view track,
                                                       const std::filesystem::path& flac_path,
                                                       const TranscribeOptions& options,
                                                       std::stop_token stop) {
    auto job_id = transcriber.submit(flac_path, options, std::move(stop));
    if (!job_id) {
        return std::unexpected(PipelineError(PipelineError::Transcribe{std::move(job_id).error()}));
    }
    if (auto recorded = store.add_remote_job(call_id, track, *job_id); !recorded) {
        logger()->error("call {}: could not record remote job {} ({}): {}", call_id, *job_id, track,
                        recorded.error().display());
    }
    return *job_id;
}

std::expected<void, PipelineError> process_call(runtime::Executor& executor, store::Store& store,
                                                Transcriber& transcriber,
                                                const TranscribeOptions& options_template,
                                                const std::filesystem::path& upload_folder, CallId call_id,
                                                std::stop_token stop) {
    auto transcribed =
        transcribe_call(executor, store, transcriber, options_template, upload_folder, call_id, stop);
    if (stop.stop_requested()) {
        return transcribed;
    }
    if (transcribed) {
        if (auto done = store.set_status(call_id, CallStatus::Done, std::nullopt); !done) {
            transcribed = std::unexpected(PipelineError(std::move(done).error()));
        }
    }
    if (!transcribed) {
        const auto& error = transcribed.error();
        logger()->warn("call {}: processing failed: {}", call_id, error.display());
        if (auto marked = store.set_status(call_id, CallStatus::Failed, error.user_message()); !marked) {
            logger()->error("call {}: could not mark as failed: {}", call_id, marked.error().display());
        }
        return transcribed;
    }
    logger()->info("call {}: done", call_id);
    return {};
}

}  // namespace recorder_core::pipeline
