#pragma once

// The shared manager of the local speech model: the engine worker (through the engine
// supervisor), the in-process engine slot, the id of the loaded model, the loading flag and the
// idle watcher that unloads a model nobody used for a while.
//
//   auto manager = TranscriptionManager::create(app, model_manager);
//   app.manage(manager);
//   if (auto failed = manager->load_model("parakeet-tdt-0.6b-v3"); !failed) ...
//   auto transcription = manager->run_transcription(std::move(samples));   // .value().text
//   manager->shutdown();   // at exit: stops the idle watcher and any background load
//
// The idle watcher holds only a weak reference, so releasing the last owner ends it too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/app_handle.h"
#include "core/channel.h"
#include "core/lock_policy.h"
#include "engine_supervisor/supervisor/engine_supervisor.h"
#include "managers/transcription/engine/in_process_engine.h"
#include "managers/transcription/live/cloud_audio_feeder.h"
#include "managers/transcription/live/live_stream_message.h"
#include "managers/transcription/live/stream_tap.h"
#include "managers/transcription/loading/loading_state.h"
#include "managers/transcription/loading/model_records.h"
#include "managers/transcription/manager/available_accelerators.h"
#include "managers/transcription/manager/idle_watcher.h"
#include "managers/transcription/run/audio_pieces.h"
#include "managers/transcription/run/run_outcome.h"
#include "settings/app_settings.h"

namespace quorvel::managers {
class ModelManager;
}

namespace quorvel::managers::transcription {

struct TranscriptionManagerOptions {
  // Starts the engine supervisor; by default with its standard configuration.
  std::function<engine_supervisor::EngineSupervisor()> start_supervisor;
  // Builds the in-process engines; without it only models of the engine worker can be loaded.
  std::shared_ptr<InProcessEngineBuilder> engines;
  // Whether the microphone records now; while it does, the model is never unloaded for idleness.
  std::function<bool()> is_recording;
  std::chrono::nanoseconds idle_check_interval = std::chrono::seconds(10);
  // The voice detector's verdicts on a recording, where a recording longer than the model
  // accepts is cut; none when it cannot judge them (the cuts then go by loudness alone).
  std::function<std::optional<VoicedFrames>(std::span<const float> samples)> find_voiced_frames;
};

// The in-process engine slot. `borrowed` is set while a run has taken the engine out.
struct EngineSlot {
  std::optional<LoadedEngine> engine;
  bool borrowed = false;
};

struct ModelLoaded {};
using LoadOutcome = core::Result<ModelLoaded, std::string>;

struct TranscriptionError {
  std::string message;
};
// The post-processed text of a recording; `early_stop` tells that the engine stopped before the
// end of the speech and the text holds only what it had recognised.
struct Transcription {
  std::string text;
  std::optional<engine_supervisor::EarlyStop> early_stop;
  bool operator==(const Transcription&) const = default;
};
using TranscriptionOutcome = core::Result<Transcription, TranscriptionError>;

class TranscriptionManager : public std::enable_shared_from_this<TranscriptionManager> {
 public:
  static std::shared_ptr<TranscriptionManager> create(core::AppHandle app, std::shared_ptr<ModelManager> models,
                                                      TranscriptionManagerOptions options = {});
  static std::shared_ptr<TranscriptionManager> create(core::AppHandle app, std::shared_ptr<ModelRecords> models,
                                                      TranscriptionManagerOptions options = {});
  ~TranscriptionManager();
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Stops the idle watcher and waits for a background load to end. Idempotent.
  void shutdown();

  // The model the worker holds, as the supervisor published it.
  std::optional<engine_supervisor::LoadedInfo> current_model() const;
  core::Guarded<EngineSlot>::Lock lock_engine();
  std::optional<std::string> get_current_model() const;
  // True when the worker or the engine slot holds a model (a borrowed engine counts).
  bool has_loaded_model();

  // Cancels what the worker was asked before, clears its published model and asks the
  // supervisor to stop it; the receiver gets the acknowledgement.
  core::OneshotReceiver<engine_supervisor::Unloaded> reset_engine_state();
  // Empties the worker, the engine slot and the current id and emits "unloaded".
  core::OneshotReceiver<engine_supervisor::Unloaded> unload_model();
  // The same, waiting for the supervisor's acknowledgement.
  void unload_model_timed();

  // One pass of the idle watcher.
  void idle_pass();

  void log_compute_devices();
  AvailableAccelerators compute_devices();

  // Loads a model, blocking until it is ready or failed; emits "loading_started" and then
  // "loading_completed" or "loading_failed" with the returned text.
  LoadOutcome load_model(const std::string& model_id, std::optional<std::uint32_t> device_index = std::nullopt);
  // Starts loading the selected model on a thread unless a load runs or a model is loaded (and
  // no reload was requested). With `settings` (a dictation's own read) the load takes the model
  // and the accelerator from them and never reads the settings store, so it cannot hold up the
  // dictation that started it; without, the thread reads them.
  void load_model_in_background(std::optional<settings::AppSettings> settings = std::nullopt);
  // The accelerator settings changed: the next background load reloads the model.
  void request_reload() { reload_requested_.store(true, std::memory_order_release); }
  bool reload_requested() const { return reload_requested_.load(std::memory_order_acquire); }
  // Lets the next workers use the GPU again after a GPU failure; logs once when it was marked.
  void clear_gpu_unavailable(std::string_view reason) const { supervisor_.clear_gpu_unavailable(reason); }
  const std::shared_ptr<LoadingState>& loading() const { return loading_; }
  // Kills the worker of the engine request in flight, if any (the cancel of a dictation).
  void cancel_in_flight() const { supervisor_.cancel_in_flight(); }

  // The post-processed transcript of one 16 kHz mono recording with the loaded model, with
  // `settings` (a dictation's own read) or the stored settings.
  TranscriptionOutcome run_transcription(std::vector<float> samples);
  TranscriptionOutcome run_transcription(std::vector<float> samples, const settings::AppSettings& settings);
  // Unloads after a use when the unload setting is "immediately".
  void maybe_unload_immediately(std::string_view reason);
  void maybe_unload_immediately(std::string_view reason, const settings::AppSettings& settings);
  // A worker request failed: forget the current id when the worker no longer holds the model.
  void handle_model_gone(const std::string& model_id, const std::string& message);

  std::uint64_t last_activity_ms() const { return last_activity_.load(std::memory_order_relaxed); }

  // Live preview. At most one stream worker runs: the live-preview worker of a local streaming
  // model, or the bridge of a cloud dictation. The recorder feeds both through the stream tap.
  //
  //   manager->start_stream();                 // at the start of a local dictation
  //   recorder callback: manager->stream_tap()->push_samples(block);
  //   auto sender = manager->take_stream_sender();   // at its end; no block follows
  //   sender->send({LiveStreamMessage::Finalize{std::move(reply)}});
  //
  // Starts the live-preview worker unless a stream worker runs (logged as a warning).
  void start_stream();
  // Starts the bridge of a cloud dictation; false, and the feeder cancelled, when the bridge does
  // not run.
  bool start_cloud_stream(CloudAudioFeeder feeder);
  const std::shared_ptr<StreamTap>& stream_tap() const { return stream_tap_; }
  std::optional<core::Sender<LiveStreamMessage>> take_stream_sender() { return stream_tap_->take_sender(); }
  // Sends Cancel to the stream worker, if any, and clears the live-stream flag.
  void cancel_stream();
  // True while a local stream has begun or a cloud bridge runs.
  bool live_stream_active() const { return live_stream_active_.load(); }
  // Waits for the last stream worker to end.
  void wait_for_stream_worker();

 private:
  TranscriptionManager(core::AppHandle app, std::shared_ptr<ModelRecords> models,
                       engine_supervisor::EngineSupervisor supervisor, TranscriptionManagerOptions options);

  std::uint64_t now_ms() const;
  void touch() { last_activity_.store(now_ms(), std::memory_order_relaxed); }
  void set_current_model(std::optional<std::string> id);

  void apply_accelerator_settings(const settings::AppSettings& settings);
  LoadOutcome load_model_with(const settings::AppSettings& settings, const std::string& model_id,
                              std::optional<std::uint32_t> device_index);
  LoadOutcome fail_load(const std::string& model_id, const std::optional<std::string>& model_name, std::string error);
  LoadOutcome load_zelcor_model(const catalog::ModelInfo& model, const std::filesystem::path& path,
                                const settings::AppSettings& settings, std::optional<std::uint32_t> device_index);
  LoadOutcome build_in_process_engine(const catalog::ModelInfo& model, const std::filesystem::path& path,
                                      std::optional<LoadedEngine>& built);
  void background_load(bool honour_reload, std::optional<settings::AppSettings> settings);

  core::Result<RunOutcome, TranscriptionError> run_in_worker(
      const engine_supervisor::LoadedInfo& loaded, const std::string& model_id, const std::string& language,
      const settings::AppSettings& settings, std::vector<float> samples);
  core::Result<RunOutcome, TranscriptionError> run_in_process(const std::string& model_id,
                                                                           const std::string& language,
                                                                           const settings::AppSettings& settings,
                                                                           const std::vector<float>& samples);
  // The pieces of a recording for the worker's model with its limit: the whole when it fits.
  std::vector<AudioPiece> worker_pieces(std::span<const float> samples, std::int64_t max_audio_ms,
                                        const std::function<const std::optional<VoicedFrames>&()>& voiced) const;
  std::optional<VoicedFrames> voiced_frames_of(std::span<const float> samples) const;
  void return_engine(const std::string& model_id, LoadedEngine engine);
  TranscriptionError recover_from_engine_fault(const std::string& model_id, const std::string& what);

  // Claims the stream-worker slot; 0 when another worker holds it.
  std::uint64_t claim_stream_worker_slot();
  // False when the thread cannot start; the slot is released then.
  bool start_stream_worker(std::uint64_t id, std::function<void()> body, const char* thread_name);
  void release_stream_worker_slot(std::uint64_t id);
  void run_live_preview_worker(core::Receiver<LiveStreamMessage> receiver, std::uint64_t id);
  void run_cloud_stream_bridge(core::Receiver<LiveStreamMessage> receiver, CloudAudioFeeder feeder,
                               std::uint64_t id);

  core::AppHandle app_;
  std::shared_ptr<ModelRecords> models_;
  engine_supervisor::EngineSupervisor supervisor_;
  TranscriptionManagerOptions options_;
  core::Guarded<EngineSlot> engine_{"engine slot"};
  // Serialises in-process runs, so a run never finds the engine borrowed by another.
  std::mutex in_process_runs_;
  mutable std::mutex current_model_mutex_;
  std::optional<std::string> current_model_id_;
  std::atomic<std::uint64_t> last_activity_{0};
  std::shared_ptr<LoadingState> loading_ = std::make_shared<LoadingState>();
  std::atomic<bool> reload_requested_{false};
  std::mutex load_thread_mutex_;
  std::thread load_thread_;
  std::unique_ptr<IdleWatcher> watcher_;
  std::shared_ptr<StreamTap> stream_tap_ = std::make_shared<StreamTap>();
  std::atomic<std::uint64_t> stream_worker_slot_{0};
  std::atomic<std::uint64_t> stream_worker_counter_{1};
  std::atomic<bool> live_stream_active_{false};
  std::mutex stream_thread_mutex_;
  std::thread stream_thread_;
};

}  // namespace quorvel::managers::transcription
