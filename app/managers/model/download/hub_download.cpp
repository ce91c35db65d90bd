#include "managers/model/download/hub_download.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

#include "core/runtime.h"
#include "core/select.h"
#include "core/utf8.h"
#include "managers/model/download/download_guard.h"
#include "managers/model/download/file_digest.h"
#include "managers/model/download/hub_client.h"
#include "managers/model/download/mirror_candidates.h"
#include "managers/model/download/resumable_download.h"
#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"
#include "managers/model/path_status.h"

namespace quorvel::managers {
namespace {

namespace fs = std::filesystem;
using core::Clock;

constexpr std::array<std::size_t, 4> kAttemptStreams = {4, 1, 1, 1};
constexpr int kMaxAttempts = static_cast<int>(kAttemptStreams.size());

std::optional<std::string> read_token(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::nullopt;
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string hub_endpoint(const HubCacheEnvironment& environment) {
  if (auto value = environment.env("HF_ENDPOINT"); value && core::is_valid_utf8(*value)) return *value;
  return kDefaultHubEndpoint;
}

// A file of the model's name in the models folder counts only when it matches what the catalog
// states about it (size and digest); without catalog data any file counts.
core::Task<bool> present_in_models_dir(std::shared_ptr<ModelManager> manager, catalog::ModelInfo model) {
  const fs::path path = manager->models_dir() / model.filename;
  if (!path_exists(path)) co_return false;
  const auto record = find_catalog_file(manager->download_catalog(), model.id);
  if (!record) co_return true;
  const auto size = record->file->size_bytes;
  const auto sha256 = record->file->sha256;
  auto check = manager->app().runtime().spawn_blocking([path, size, sha256] {
    std::error_code error;
    if (size && fs::file_size(path, error) != *size) return false;
    return !sha256 || sha256_file_hex(path, error) == *sha256;
  });
  bool matches = false;
  try {
    auto joined = check.join();
    matches = co_await std::move(joined);
  } catch (const core::JoinError&) {
  }
  if (!matches) kModelLog.warn("Ignoring {}: it does not match the catalog's size and digest", path.string());
  co_return matches;
}

// Looks at the attempt every period: data that stopped for more than the limit cancels the
// attempt token. Each check is made at its scheduled time, so a clock that jumped ahead is
// caught up with check by check.
core::Task<void> stall_watchdog(std::shared_ptr<DownloadProgressState> state, core::CancellationToken attempt,
                                DownloadTimings timings) {
  Clock& clock = *timings.clock;
  Clock::time_point check = state->created;
  for (;;) {
    check += timings.hub_watchdog_period;
    co_await clock.sleep_until(check);
    if (attempt.is_cancelled()) co_return;
    Clock::time_point last_data;
    {
      std::lock_guard lock(state->mutex);
      last_data = state->last_data;
    }
    const auto elapsed = check > last_data ? check - last_data : Clock::duration::zero();
    if (elapsed > timings.hub_stall_limit) {
      {
        std::lock_guard lock(state->mutex);
        state->stalled_at = check;
      }
      attempt.cancel();
      co_return;
    }
  }
}

// Aborts a spawned task when the scope ends.
template <typename T>
struct AbortOnExit {
  core::JoinHandle<T> handle;
  ~AbortOnExit() { handle.abort(); }
};

core::Task<HubFetchResult> fetch_without_throwing(std::shared_ptr<HubClient> client, HubFile file,
                                                  HubProgressSink sink, core::CancellationToken stop) {
  try {
    auto pending = client->fetch(std::move(file), std::move(sink), std::move(stop));
    HubFetchResult result = co_await std::move(pending);
    co_return result;
  } catch (const std::exception& error) {
    co_return std::string(error.what());
  }
}

struct Interrupted {};
using AttemptOutcome = std::variant<HubFetchResult, Interrupted>;

// The fetch's result, or Interrupted when the attempt token was cancelled and no result came
// within the grace after it; the fetch is then stopped through `fetch_stop` and has ended, with
// its streams, when this returns.
core::Task<AttemptOutcome> race_attempt(core::JoinHandle<HubFetchResult> fetch, core::CancellationToken fetch_stop,
                                        core::CancellationToken attempt, std::shared_ptr<DownloadProgressState> state,
                                        DownloadTimings timings) {
  auto first_race = core::select(fetch.join(), attempt.cancelled());
  auto first = co_await std::move(first_race);
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  Clock::time_point grace_start = timings.clock->now();
  {
    std::lock_guard lock(state->mutex);
    if (state->stalled_at) grace_start = *state->stalled_at;
  }
  auto second_race = core::select(fetch.join(), timings.clock->sleep_until(grace_start + timings.hub_grace));
  auto second = co_await std::move(second_race);
  if (second.index() == 0) co_return std::move(std::get<0>(second));
  // The stopped fetch releases its lock file as it ends; the next attempt needs it.
  fetch_stop.cancel();
  try {
    auto ended = fetch.join();
    co_await std::move(ended);
  } catch (const core::JoinError&) {
  }
  co_return Interrupted{};
}

struct HubPhase {
  bool in_cache = false;
  bool cancelled = false;
  std::optional<std::string> fatal;  // ends the download without mirrors
  std::string last_error;
  int attempts = 0;
};

core::Task<HubPhase> hub_attempts(std::shared_ptr<ModelManager> manager, const catalog::ModelInfo& model,
                                  const catalog::HuggingFaceSource& source, const core::CancellationToken& token) {
  const DownloadTimings& timings = manager->download_timings();
  core::Runtime& runtime = manager->app().runtime();
  HubFile file{source.repo_id, source.revision, model.filename, std::nullopt, std::nullopt};
  if (const auto record = find_catalog_file(manager->download_catalog(), model.id)) {
    file.expected_sha256 = record->file->sha256;
    file.expected_size = record->file->size_bytes;
  }
  HubPhase phase;
  for (int attempt = 1;; ++attempt) {
    phase.attempts = attempt;
    const std::size_t streams = kAttemptStreams[static_cast<std::size_t>(attempt - 1)];
    kModelLog.info("HF download attempt {}/{} for {} using {} concurrent stream(s)", attempt, kMaxAttempts,
                   model.id, streams);
    const auto roots = hub_cache_roots(manager->hub_environment());
    HubClientSettings settings;
    settings.endpoint = hub_endpoint(manager->hub_environment());
    settings.streams = streams;
    if (!roots.empty()) {
      settings.cache_dir = roots.front();
      settings.token = read_token(roots.front().parent_path() / "token");
    }
    auto created = HubClient::create(std::move(settings), runtime);
    if (auto* reason = std::get_if<std::string>(&created)) {
      phase.fatal = "Failed to init Hugging Face API: " + *reason;
      co_return phase;
    }
    auto client = std::get<std::shared_ptr<HubClient>>(std::move(created));

    auto state = std::make_shared<DownloadProgressState>(timings.clock->now());
    const core::CancellationToken attempt_token = token.child();
    AbortOnExit<void> watchdog{runtime.spawn(stall_watchdog(state, attempt_token, timings))};
    HubProgressSink sink(DownloadEvents(manager->app(), model.id), state, timings.clock, timings.progress_interval);
    const core::CancellationToken fetch_stop;
    AbortOnExit<HubFetchResult> fetch{runtime.spawn(fetch_without_throwing(client, file, sink, fetch_stop))};
    auto race = race_attempt(fetch.handle, fetch_stop, attempt_token, state, timings);
    AttemptOutcome outcome = co_await std::move(race);

    if (auto* result = std::get_if<HubFetchResult>(&outcome); result && result->index() == 0) {
      phase.in_cache = true;
      co_return phase;
    }
    const bool stalled = std::holds_alternative<Interrupted>(outcome);
    if (stalled && token.is_cancelled()) {
      kModelLog.info("HF download cancelled for: {}", model.id);
      phase.cancelled = true;
      co_return phase;
    }
    phase.last_error = stalled ? "transfer stalled: no progress for " + std::to_string(timings.hub_stall_limit.count()) + "s"
                               : std::get<1>(std::get<HubFetchResult>(outcome));
    if (attempt >= kMaxAttempts || (stalled && streams == 1)) co_return phase;
    const std::size_t next_streams = kAttemptStreams[static_cast<std::size_t>(attempt)];
    const auto delay = timings.hub_backoff_unit * (1 << attempt);
    const Clock::time_point failed_at = timings.clock->now();
    if (stalled) {
      kModelLog.warn(
          "HF download attempt {}/{} stalled for {} using {} concurrent stream(s); retrying with {} "
          "stream(s) in {}s",
          attempt, kMaxAttempts, model.id, streams, next_streams, delay.count());
    } else {
      kModelLog.warn(
          "HF download attempt {}/{} failed for {} using {} concurrent stream(s): {}; retrying with {} "
          "stream(s) in {}s",
          attempt, kMaxAttempts, model.id, streams, phase.last_error, next_streams, delay.count());
    }
    auto backoff = core::select(timings.clock->sleep_until(failed_at + delay), token.cancelled());
    auto waited = co_await std::move(backoff);
    if (waited.index() == 1) {
      kModelLog.info("HF download cancelled for: {}", model.id);
      phase.cancelled = true;
      co_return phase;
    }
  }
}

struct MirrorOutcome {
  std::optional<std::string> error;
  bool cancelled = false;
};

core::Task<MirrorOutcome> try_mirror(std::shared_ptr<ModelManager> manager,
                                                  const catalog::ModelInfo& model, const MirrorCandidate& mirror,
                                                  const core::CancellationToken& token) {
  kModelLog.info("Falling back to mirror for {}: {}", model.id, mirror.url);
  std::error_code error;
  fs::create_directories(manager->models_dir(), error);
  if (error) co_return MirrorOutcome{error.message()};
  const fs::path destination = manager->models_dir() / model.filename;
  const fs::path partial = manager->models_dir() / (model.filename + ".partial");
  auto present = present_in_models_dir(manager, model);
  if (co_await std::move(present)) co_return MirrorOutcome{};
  ResumableDownload request{DownloadEvents(manager->app(), model.id), mirror.url, partial, token, mirror.sha256,
                            mirror.size_bytes, manager->download_timings()};
  auto pending = download_file_resumable(std::move(request));
  ResumableDownloadResult result = co_await std::move(pending);
  if (result.error) co_return MirrorOutcome{result.error};
  if (result.cancelled) {
    kModelLog.info("Mirror download cancelled for: {}", model.id);
    co_return MirrorOutcome{std::nullopt, true};
  }
  fs::rename(partial, destination, error);
  if (error) co_return MirrorOutcome{error.message()};
  kModelLog.info("Mirror download of {} completed and verified ({})", model.id, destination.string());
  co_return MirrorOutcome{};
}

}  // namespace

core::Task<std::optional<std::string>> download_from_hub(std::shared_ptr<ModelManager> manager,
                                                         catalog::ModelInfo model, catalog::HuggingFaceSource source) {
  DownloadEvents events(manager->app(), model.id);
  bool present = find_in_hub_cache(manager->hub_environment(), source.repo_id, source.revision, model.filename)
                     .has_value();
  if (!present) {
    auto in_models_dir = present_in_models_dir(manager, model);
    present = co_await std::move(in_models_dir);
  }
  if (present) {
    manager->cleanup_interrupted_extractions();
    events.download_complete();
    co_return std::nullopt;
  }
  auto guard = DownloadGuard::begin(manager, model.id);
  if (!guard) co_return already_downloading_text(model.id);
  const core::CancellationToken token = guard->token();
  kModelLog.info("Downloading HF model {} from {}@{} ({})", model.id, source.repo_id, source.revision,
                 model.filename);

  auto hub = hub_attempts(manager, model, source, token);
  HubPhase phase = co_await std::move(hub);
  if (phase.fatal) co_return phase.fatal;
  if (phase.cancelled) co_return std::nullopt;
  if (!phase.in_cache) {
    kModelLog.error("HF download failed for {} after {} attempt(s): {}", model.id, phase.attempts,
                    phase.last_error);
    const auto mirrors = mirror_candidates(manager->download_catalog(), model.id);
    if (mirrors.empty()) {
      co_return "Hugging Face download failed after " + std::to_string(phase.attempts) +
          " attempt(s): " + phase.last_error;
    }
    bool delivered = false;
    for (const auto& mirror : mirrors) {
      auto pending = try_mirror(manager, model, mirror, token);
      MirrorOutcome outcome = co_await std::move(pending);
      if (outcome.cancelled) co_return std::nullopt;
      if (!outcome.error) {
        delivered = true;
        break;
      }
      kModelLog.warn("Mirror download failed for {} from {}: {}", model.id, mirror.url, *outcome.error);
    }
    if (!delivered) {
      co_return "Download failed from Hugging Face (" + phase.last_error + ") and " + std::to_string(mirrors.size()) +
          " mirror(s)";
    }
  }
  manager->cleanup_interrupted_extractions();
  guard->complete();
  events.download_complete();
  kModelLog.info("HF model {} downloaded", model.id);
  co_return std::nullopt;
}

}  // namespace quorvel::managers
