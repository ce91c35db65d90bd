#include "audio/recording/audio_recording_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "audio/device/audio_host.h"
#include "audio/device/choose_input_config.h"
#include "audio/platform/linux_audio_platform.h"
#include "audio/recording/recording_log.h"
#include "audio/recording/short_recording_padding.h"
#include "audio/sounds/feedback_sounds.h"
#include "audio/sounds/sound_file_choice.h"
#include "audio/vad/vad_backend.h"
#include "core/clock.h"
#include "core/debug_text.h"
#include "settings/enums.h"
#include "settings/settings_store.h"

namespace quorvel::audio {
namespace {

RecordingManagerServices completed(RecordingManagerServices services, const core::AppHandle& app) {
  if (!services.host) services.host = make_audio_host();
  if (!services.platform) services.platform = std::make_shared<LinuxAudioPlatform>();
  if (!services.make_vad) services.make_vad = [app](VadBackend backend) { return create_vad(backend, app); };
  if (!services.play_sound) services.play_sound = [app](const std::filesystem::path& file) { play_sound_file(app, file); };
  if (!services.launch_detached) {
    services.launch_detached = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  }
  return services;
}

std::optional<std::size_t> channel_index(std::optional<std::uint16_t> channel) {
  if (!channel) return std::nullopt;
  return static_cast<std::size_t>(*channel);
}

}  // namespace

std::shared_ptr<AudioRecordingManager> AudioRecordingManager::create(core::AppHandle app,
                                                                     const settings::AppSettings& loaded,
                                                                     RecordingManagerServices services,
                                                                     RecordingManagerTimings timings) {
  auto manager = std::make_shared<AudioRecordingManager>(Token{}, app, loaded, completed(std::move(services), app), timings);
  if (loaded.always_on_microphone) {
    try {
      manager->open_microphone_stream();
    } catch (const RecordingError& error) {
      // The program runs on without the microphone; each recording tries to open it again.
      recording_log.error("Failed to open the always-on microphone, opening it for each recording instead: {}",
                          error.what());
      *manager->mode_.lock() = MicrophoneMode::OnDemand;
      app.emit(std::string(kRecordingErrorEvent), recording_error_payload(error.what()));
    }
  }
  return manager;
}

AudioRecordingManager::AudioRecordingManager(Token, core::AppHandle app, const settings::AppSettings& loaded,
                                             RecordingManagerServices services, RecordingManagerTimings timings)
    : app_(std::move(app)),
      services_(std::move(services)),
      timings_(timings),
      mode_("microphone mode", loaded.always_on_microphone ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand),
      mute_(services_.platform),
      devices_(services_.host, services_.platform, app_.clock_ptr()) {}

AudioRecordingManager::~AudioRecordingManager() {
  join_vad_preload();
  std::lock_guard lock(build_mutex_);
  if (detector_build_.joinable()) detector_build_.join();
}

MicrophoneMode AudioRecordingManager::mode() { return *mode_.lock(); }

bool AudioRecordingManager::stream_open() { return *is_open_.lock(); }

// ---- Stream ----

void AudioRecordingManager::open_microphone_stream() {
  auto is_open = is_open_.lock();
  open_locked(*is_open, nullptr);
}

void AudioRecordingManager::open_locked(bool& is_open, const settings::AppSettings* given) {
  core::Clock& clock = app_.clock();
  if (is_open) {
    bool alive = true;
    {
      auto recorder = recorder_.lock();
      alive = !*recorder || (*recorder)->stream_alive();
    }
    if (alive) {
      recording_log.trace("Microphone stream already active");
      return;
    }
    recording_log.warn("Microphone stream is no longer running (device disconnected?); reopening");
    mute_.release(recording_generation_.load(), false);
    (*recorder_.lock())->close();
    is_recording_ = false;
    is_open = false;
    invalidate_device_cache();
  }

  const auto started = clock.now();
  mute_.release(recording_generation_.load(), false);
  const settings::AppSettings settings = given ? *given : settings::load_settings(app_);
  const auto resolving = clock.now();
  InputDeviceChoice choice = resolve_input_device(settings);
  const auto device_resolve = clock.since(resolving);

  const auto ensuring = clock.now();
  std::shared_ptr<SharedDetector> detector = ensure_recorder(settings, true);
  const auto vad_ensure = clock.since(ensuring);

  const auto opening = clock.now();
  {
    auto recorder = recorder_.lock();
    if (*recorder) spawn_worker(**recorder, choice, settings);
  }
  // Built once the stream runs, beside the recording that starts now (which holds its samples for
  // it), so that the session's set-up never holds up the opening.
  if (detector && detector->unbuilt()) start_detector_build(std::move(detector));
  recording_log.debug("mic stream breakdown: device_resolve={} vad_ensure={} open={}",
                      core::format_duration(device_resolve), core::format_duration(vad_ensure),
                      core::format_duration(clock.since(opening)));
  is_open = true;

  if (choice.missing_name) {
    // The choice is kept: a microphone that enumerates late is found again at the next opening.
    recording_log.warn("Selected microphone '{}' is not connected; recording from the default input", *choice.missing_name);
  }
  recording_log.info("Microphone stream initialized in {}", core::format_duration(clock.since(started)));
}

void AudioRecordingManager::spawn_worker(AudioRecorder& recorder, InputDeviceChoice& choice,
                                         const settings::AppSettings& settings) {
  try {
    recorder.spawn_microphone_worker(choice.device);
    return;
  } catch (const RecorderError& first) {
    recording_log.warn("Recorder open failed ({}); re-resolving device and retrying once", first.what());
  }
  invalidate_device_cache();
  choice = resolve_input_device(settings);
  try {
    recorder.spawn_microphone_worker(choice.device);
  } catch (const RecorderError& second) {
    throw RecordingError(fmt::format("Failed to open recorder: {}", second.what()));
  }
}

void AudioRecordingManager::stop_microphone_stream() {
  auto is_open = is_open_.lock();
  stop_locked(*is_open);
}

void AudioRecordingManager::stop_locked(bool& is_open) {
  if (!is_open) return;
  mute_.release(recording_generation_.load(), false);
  {
    auto recorder = recorder_.lock();
    if (*recorder) {
      if (is_recording_) {
        try {
          (*recorder)->stop();
        } catch (const RecorderError&) {
        }
        is_recording_ = false;
      }
      (*recorder)->close();
    }
  }
  is_open = false;
  recording_log.debug("Microphone stream stopped");
}

void AudioRecordingManager::ensure_vad() {
  if (*recorder_.lock()) return;
  ensure_vad(settings::load_settings(app_));
}

void AudioRecordingManager::ensure_vad(const settings::AppSettings& settings) {
  const std::shared_ptr<SharedDetector> detector = ensure_recorder(settings, true);
  if (!detector) return;
  if (std::optional<VadError> error = detector->build()) {
    detector_failed_ = true;
    throw RecordingError(error->message);
  }
}

std::shared_ptr<SharedDetector> AudioRecordingManager::ensure_recorder(const settings::AppSettings& settings,
                                                                       bool rebuild_failed) {
  auto recorder = recorder_.lock();
  if (rebuild_failed && detector_failed_.load() && !(*recorder && (*recorder)->is_open())) {
    // The detector could not be built beside an earlier opening: it is built again now, and its
    // error is this opening's.
    recorder->reset();
    *recorder = build_recorder(settings.vad_backend, settings);
    detector_failed_ = false;
  }
  if (!*recorder) {
    AudioRecorderOptions options{services_.host, channel_index(settings.selected_channel), std::nullopt,
                                 services_.level_callback, services_.live_audio_sink, timings_.worker};
    options.detector = std::make_shared<SharedDetector>(
        [make = services_.make_vad, backend = settings.vad_backend] { return make(backend); });
    *recorder = std::make_unique<AudioRecorder>(std::move(options));
  }
  return (*recorder)->detector();
}

void AudioRecordingManager::start_detector_build(std::shared_ptr<SharedDetector> detector) {
  std::lock_guard lock(build_mutex_);
  if (detector_build_.joinable()) detector_build_.join();
  // The destructor joins the thread.
  detector_build_ = std::thread([this, detector = std::move(detector)] {
    if (std::optional<VadError> error = detector->build()) {
      detector_failed_ = true;
      recording_log.error("The voice detector could not be built; the recording keeps every sample: {}", error->message);
    }
  });
}

bool AudioRecordingManager::preload_recorder(const settings::AppSettings& settings) {
  try {
    // A detector left to build is built by the opening, once its stream runs; one that failed is
    // built again by the opening too, which reports its error.
    ensure_recorder(settings, false);
    return true;
  } catch (const std::exception& error) {
    recording_log.debug("VAD pre-load failed: {}", error.what());
    return false;
  }
}

void AudioRecordingManager::preload_vad(const settings::AppSettings& settings) {
  start_preload([this, settings] { preload_recorder(settings); });
}

void AudioRecordingManager::prepare_first_recording(const settings::AppSettings& settings) {
  start_preload([this, settings] {
    try {
      ensure_recorder(settings, false);
      prepare_input(settings);
    } catch (const std::exception& error) {
      recording_log.debug("Microphone look-up ahead of the first recording failed: {}", error.what());
    }
    recording_log.info("Recorder ready for the first recording; its voice detector is built when the microphone opens");
  });
}

void AudioRecordingManager::start_preload(std::function<void()> work) {
  std::lock_guard lock(preload_mutex_);
  if (preload_running_.load()) return;
  if (vad_preload_.joinable()) vad_preload_.join();
  preload_running_ = true;
  // The destructor joins the thread, so `this` outlives it.
  vad_preload_ = std::thread([this, work = std::move(work)] {
    work();
    preload_running_ = false;
  });
}

void AudioRecordingManager::prepare_input(const settings::AppSettings& settings) {
  const InputDeviceChoice choice = resolve_input_device(settings);
  std::shared_ptr<InputConfigCache> cache;
  {
    auto recorder = recorder_.lock();
    if (!*recorder) return;
    cache = (*recorder)->config_cache();
  }
  // Without the recorder held: a recording that starts meanwhile does not wait for the server.
  prepare_input_config(*services_.host, choice.device, *cache);
}

void AudioRecordingManager::join_vad_preload() {
  std::lock_guard lock(preload_mutex_);
  if (vad_preload_.joinable()) vad_preload_.join();
}

std::unique_ptr<AudioRecorder> AudioRecordingManager::build_recorder(VadBackend backend,
                                                                     const settings::AppSettings& settings) {
  VadResult<CreatedVad> vad = services_.make_vad(backend);
  if (!vad) throw RecordingError(vad.error().message);
  return std::make_unique<AudioRecorder>(AudioRecorderOptions{services_.host, channel_index(settings.selected_channel),
                                                              std::move(vad).value(), services_.level_callback,
                                                              services_.live_audio_sink, timings_.worker});
}

InputDeviceChoice AudioRecordingManager::resolve_input_device(const settings::AppSettings& settings) {
  return devices_.resolve(settings);
}

void AudioRecordingManager::invalidate_device_cache() { devices_.invalidate(); }

void AudioRecordingManager::schedule_idle_close() {
  const std::uint64_t generation = ++idle_close_generation_;
  std::weak_ptr<AudioRecordingManager> weak = weak_from_this();
  services_.launch_detached([weak, clock = app_.clock_ptr(), delay = timings_.idle_close, generation] {
    clock->sleep_for(delay);
    if (auto manager = weak.lock()) manager->close_if_still_idle(generation);
  });
}

void AudioRecordingManager::close_if_still_idle(std::uint64_t generation) {
  auto state = state_.lock();
  if (idle_close_generation_.load() != generation || !state->is_idle()) return;
  recording_log.info("Closing idle microphone stream after {}", core::format_duration(timings_.idle_close));
  stop_microphone_stream();
}

// ---- Recordings ----

StartedRecording AudioRecordingManager::try_start_recording(const std::string& binding, VadMode mode,
                                                            const settings::AppSettings& settings) {
  auto state = state_.lock();
  if (!state->is_idle()) throw RecordingError("Already recording");
  ++idle_close_generation_;
  try {
    auto is_open = is_open_.lock();
    open_locked(*is_open, &settings);
  } catch (const RecordingError& error) {
    recording_log.error("Failed to open microphone stream: {}", error.what());
    throw;
  }
  auto recorder = recorder_.lock();
  if (!*recorder) throw RecordingError("Recorder not available");
  std::optional<ReadinessReceiver> readiness;
  try {
    readiness.emplace((*recorder)->start(mode));
  } catch (const RecorderError& error) {
    throw RecordingError(fmt::format("Failed to start recorder: {}", error.what()));
  }
  const std::uint64_t generation = ++recording_generation_;
  is_recording_ = true;
  *state = RecordingState::recording(binding);
  recording_active_ = true;
  recording_log.debug("Recording requested for binding {}", binding);
  return StartedRecording{std::move(*readiness), generation};
}

void AudioRecordingManager::wait_for_microphone_ready(ReadinessReceiver readiness, std::uint64_t generation,
                                                     const settings::AppSettings& settings) {
  if (!readiness.recv_blocking()) {
    readiness_log.debug("Microphone readiness wait ended without receiving samples");
    return;
  }
  if (recording_generation_.load() != generation) {
    readiness_log.debug("Microphone became ready for an inactive recording");
    return;
  }
  readiness_log.debug("Microphone is receiving samples; recording is ready");
  if (services_.mark_microphone_ready) services_.mark_microphone_ready();

  if (settings.overlay_style != settings::OverlayStyle::None) {
    app_.run_on_main_thread([app = app_] { emit_recording_ready(app); });
  }
  if (recording_generation_.load() == generation && settings.audio_feedback) {
    if (auto sound = play_feedback_for(app_, settings.sound_theme, SoundKind::Start)) services_.play_sound(*sound);
  }
  if (recording_generation_.load() == generation && settings.mute_while_recording) {
    auto is_open = is_open_.lock();
    if (*is_open) mute_.apply(generation, recording_generation_);
  }
}

void AudioRecordingManager::remove_mute() { mute_.release(recording_generation_.load(), true); }

std::optional<std::vector<float>> AudioRecordingManager::schedule_delayed_stop(const std::string& binding,
                                                                               std::uint64_t cancel_generation,
                                                                               const settings::AppSettings& settings) {
  {
    auto state = state_.lock();
    if (!state->is_recording_for(binding)) return std::nullopt;
    // Only a stop that ends the running recording makes its readiness work late.
    ++recording_generation_;
    *state = RecordingState::stopping(binding);
    recording_active_ = true;
  }

  if (settings.extra_recording_buffer_ms > 0) {
    recording_log.debug("Extra recording buffer: sleeping {}ms before stopping", settings.extra_recording_buffer_ms);
    wait_extra_buffer(std::chrono::milliseconds(settings.extra_recording_buffer_ms), cancel_generation);
  }

  std::vector<float> samples;
  {
    auto recorder = recorder_.lock();
    if (!*recorder) {
      recording_log.error("Recorder not available");
    } else {
      try {
        samples = (*recorder)->stop();
      } catch (const RecorderError& error) {
        recording_log.error("stop() failed: {}", error.what());
      }
    }
  }
  is_recording_ = false;

  {
    // Held while the stream closes, so a recording that starts now keeps its stream.
    auto state = state_.lock();
    *state = RecordingState::idle();
    recording_active_ = false;
    close_after_recording(settings.lazy_stream_close);
  }

  if (cancel_generation_.load() != cancel_generation) {
    recording_log.debug("Recording stop cancelled; discarding captured samples");
    return std::nullopt;
  }
  pad_short_recording(samples);
  return samples;
}

void AudioRecordingManager::wait_extra_buffer(std::chrono::milliseconds buffer, std::uint64_t cancel_generation) {
  core::Clock& clock = app_.clock();
  const auto started = clock.now();
  while (true) {
    const auto elapsed = clock.since(started);
    if (elapsed >= buffer) return;
    if (cancel_generation_.load() != cancel_generation) {
      recording_log.debug("Recording stop cancelled during extra buffer");
      return;
    }
    clock.sleep_for(std::min<core::Clock::duration>(buffer - elapsed, timings_.stop_slice));
  }
}

void AudioRecordingManager::close_after_recording(bool lazy_close) {
  if (mode() == MicrophoneMode::AlwaysOn) return;
  if (lazy_close) {
    schedule_idle_close();
  } else {
    stop_microphone_stream();
  }
}

bool AudioRecordingManager::cancel_recording() {
  const bool was_active = recording_active_.load();
  ++recording_generation_;
  ++cancel_generation_;
  auto state = state_.lock();
  switch (state->phase()) {
    case RecordingState::Phase::Idle:
      break;
    case RecordingState::Phase::Stopping:
      recording_log.debug("Cancellation requested while recording is stopping");
      break;
    case RecordingState::Phase::Recording:
      // The state lock stays held until the recorder has stopped, so a new recording that
      // starts right after the cancel is not the one stopped here.
      *state = RecordingState::idle();
      recording_active_ = false;
      stop_recorder_discarding();
      close_after_recording(settings::load_settings(app_).lazy_stream_close);
      break;
  }
  return was_active;
}

void AudioRecordingManager::stop_recorder_discarding() {
  {
    auto recorder = recorder_.lock();
    if (*recorder) {
      try {
        (*recorder)->stop();
      } catch (const RecorderError&) {
      }
    }
  }
  is_recording_ = false;
}

// ---- Settings changes ----

void AudioRecordingManager::update_mode(MicrophoneMode mode) {
  const MicrophoneMode current = this->mode();
  if (current == MicrophoneMode::AlwaysOn && mode == MicrophoneMode::OnDemand) {
    // A running recording keeps its stream; its stop closes it by the new mode.
    auto state = state_.lock();
    if (state->is_idle()) {
      ++idle_close_generation_;
      stop_microphone_stream();
    }
  } else if (current == MicrophoneMode::OnDemand && mode == MicrophoneMode::AlwaysOn) {
    ++idle_close_generation_;
    open_microphone_stream();
  }
  *mode_.lock() = mode;
}

void AudioRecordingManager::restart_microphone_stream(const std::function<void()>& commit) {
  auto state = state_.lock();
  if (!state->is_idle()) throw RecordingError("Cannot change the microphone while recording");
  commit();
  invalidate_device_cache();
  if (!stream_open()) return;
  ++idle_close_generation_;
  stop_microphone_stream();
  open_microphone_stream();
}

void AudioRecordingManager::set_input_channel(std::optional<std::uint16_t> channel) {
  auto state = state_.lock();
  if (!state->is_idle()) throw RecordingError("Cannot change the input channel while recording");
  const std::optional<std::uint16_t> previous = settings::load_settings(app_).selected_channel;
  const bool was_open = stream_open();
  if (was_open) {
    ++idle_close_generation_;
    stop_microphone_stream();
  }
  {
    auto recorder = recorder_.lock();
    if (*recorder) (*recorder)->set_selected_channel(channel_index(channel));
  }
  if (!was_open) return;
  try {
    open_microphone_stream();
  } catch (const RecordingError&) {
    auto recorder = recorder_.lock();
    if (*recorder) (*recorder)->set_selected_channel(channel_index(previous));
    throw;
  }
}

void AudioRecordingManager::switch_vad_backend(VadBackend backend) {
  auto state = state_.lock();
  if (!state->is_idle()) throw RecordingError("Cannot change the VAD backend while recording");
  std::unique_ptr<AudioRecorder> replacement = build_recorder(backend, settings::load_settings(app_));

  const bool was_open = stream_open();
  ++idle_close_generation_;
  if (was_open) stop_microphone_stream();
  std::unique_ptr<AudioRecorder> previous = std::exchange(*recorder_.lock(), std::move(replacement));

  if (was_open) {
    try {
      open_microphone_stream();
    } catch (const RecordingError& first) {
      replacement = std::exchange(*recorder_.lock(), std::move(previous));
      replacement->close();
      try {
        open_microphone_stream();
      } catch (const RecordingError& second) {
        recording_log.error("Failed to restore microphone stream after VAD backend change failed: {}", second.what());
      }
      throw RecordingError(fmt::format("Failed to reopen microphone with {} VAD: {}", display_name(backend), first.what()));
    }
  }
  detector_failed_ = false;
  recording_log.info("VAD backend changed to {}", display_name(backend));
}

void emit_recording_ready(const core::AppHandle& app) { app.emit_to("recording_overlay", "recording-ready", nullptr); }

}  // namespace quorvel::audio
