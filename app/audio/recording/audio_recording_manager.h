#pragma once
// The shared recording manager: the microphone stream's lifecycle (always on, or opened for each
// recording), the one recorder handle and its voice-activity detector, the choice of input
// device, and the recording state machine with its readiness wait, output mute, delayed stop
// and cancellation.
//
// Lock order, whenever several are held: state, is_open, mute, recorder. The device cache and
// the mode are leaf locks. Detached idle-close threads hold only a weak reference.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/recorder/audio_recorder.h"
#include "audio/recorder/microphone_command.h"
#include "audio/recorder/vad_mode.h"
#include "audio/recording/input_device_resolver.h"
#include "audio/recording/output_mute.h"
#include "audio/recording/recording_error.h"
#include "audio/recording/recording_manager_options.h"
#include "audio/recording/recording_state.h"
#include "core/app_handle.h"
#include "core/lock_policy.h"
#include "settings/app_settings.h"

namespace quorvel::audio {

struct StartedRecording {
  ReadinessReceiver readiness;
  std::uint64_t generation = 0;  // the recording_generation of this recording
};

class AudioRecordingManager : public std::enable_shared_from_this<AudioRecordingManager> {
  struct Token {};

 public:
  // With `always_on_microphone` the stream is opened at once; when that fails the failure is
  // logged and reported with "recording-error", and the manager works on demand.
  static std::shared_ptr<AudioRecordingManager> create(core::AppHandle app, const settings::AppSettings& loaded,
                                                       RecordingManagerServices services = {},
                                                       RecordingManagerTimings timings = {});
  AudioRecordingManager(Token, core::AppHandle app, const settings::AppSettings& loaded,
                        RecordingManagerServices services, RecordingManagerTimings timings);
  AudioRecordingManager(const AudioRecordingManager&) = delete;
  AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;
  // Waits for a running detector preload.
  ~AudioRecordingManager();

  // Stream. Opening throws RecordingError.
  void open_microphone_stream();
  void stop_microphone_stream();
  // Creates the recorder handle when there is none, for `settings` (by default read from the
  // store, never while the recorder is held), and builds its detector unless it is built or
  // being built; throws RecordingError with the error of the build this call ran.
  void ensure_vad();
  void ensure_vad(const settings::AppSettings& settings);
  // Creates the recorder handle on a thread of the manager's own, so that a recording need not
  // wait for it; its detector is left to the opening, which builds it once its stream runs. A
  // failure is logged and left for the next opening to report. A preload already running is not
  // started twice.
  void preload_vad(const settings::AppSettings& settings);
  // The start-up's preload: the recorder handle without its detector (built at the first
  // opening, so that an idle program holds no detector session), then the input device the
  // settings choose and its stream configuration, looked up ahead so that the first recording
  // opens its stream as quickly as later ones. No stream is opened: nothing records.
  void prepare_first_recording(const settings::AppSettings& settings);
  // Waits for a running preload; the shutdown calls it before the process tears down.
  void join_vad_preload();
  InputDeviceChoice resolve_input_device(const settings::AppSettings& settings);
  void invalidate_device_cache();
  // Closes the stream after the idle time unless it is used again meanwhile.
  void schedule_idle_close();

  // Recordings, each with the dictation's settings. A failed start throws RecordingError.
  StartedRecording try_start_recording(const std::string& binding, VadMode mode, const settings::AppSettings& settings);
  // Run on a thread of its own after a successful start: once samples arrive, marks the session,
  // tells the overlay, plays the start sound and mutes the output, each only while the
  // recording is still current.
  void wait_for_microphone_ready(ReadinessReceiver readiness, std::uint64_t generation,
                                 const settings::AppSettings& settings);
  // A readiness waiter of the running recording that has not seen samples yet treats it as
  // no longer active (the recording itself goes on).
  void invalidate_readiness() { ++recording_generation_; }
  void remove_mute();
  // Waits the extra recording buffer, stops the recorder and returns the samples; nothing when
  // the stop is for another binding or `cancel_generation` moved meanwhile.
  std::optional<std::vector<float>> schedule_delayed_stop(const std::string& binding, std::uint64_t cancel_generation,
                                                          const settings::AppSettings& settings);
  // Whether a recording was active.
  bool cancel_recording();

  // Settings changes; each throws RecordingError.
  void update_mode(MicrophoneMode mode);
  // Runs `commit` (which stores the new choice) and reopens an open stream on the device it
  // names; refused while a recording runs, so no dictation loses its stream.
  void restart_microphone_stream(const std::function<void()>& commit);
  void set_input_channel(std::optional<std::uint16_t> channel);
  void switch_vad_backend(VadBackend backend);

  bool recording_active() const { return recording_active_.load(); }
  std::uint64_t cancel_generation() const { return cancel_generation_.load(); }
  std::uint64_t recording_generation() const { return recording_generation_.load(); }
  MicrophoneMode mode();
  bool stream_open();
  AudioHost& host() const { return *services_.host; }

 private:
  // With the is_open lock held; opens for `settings`, read from the store when null.
  void open_locked(bool& is_open, const settings::AppSettings* settings);
  void stop_locked(bool& is_open);
  // Runs `work` on the preload thread unless a preload runs already.
  void start_preload(std::function<void()> work);
  // Builds the recorder unless it exists; false (logged) when it cannot be built.
  bool preload_recorder(const settings::AppSettings& settings);
  // The recorder handle, created when there is none with its detector left to build; with
  // `rebuild_failed`, after a detector failed to build, the closed handle is replaced by one built
  // at once (throws RecordingError). Its detector, none when recordings are not filtered.
  std::shared_ptr<SharedDetector> ensure_recorder(const settings::AppSettings& settings, bool rebuild_failed);
  // Builds `detector` on the manager's build thread.
  void start_detector_build(std::shared_ptr<SharedDetector> detector);
  void prepare_input(const settings::AppSettings& settings);
  void spawn_worker(AudioRecorder& recorder, InputDeviceChoice& choice, const settings::AppSettings& settings);
  std::unique_ptr<AudioRecorder> build_recorder(VadBackend backend, const settings::AppSettings& settings);
  void wait_extra_buffer(std::chrono::milliseconds buffer, std::uint64_t cancel_generation);
  // With the state lock held: closes the stream after a recording unless it is always on, at once
  // or after the idle time (`lazy_close`).
  void close_after_recording(bool lazy_close);
  void close_if_still_idle(std::uint64_t generation);
  void stop_recorder_discarding();

  core::AppHandle app_;
  RecordingManagerServices services_;
  RecordingManagerTimings timings_;
  core::Guarded<RecordingState> state_{"recording state", RecordingState::idle()};
  core::Guarded<MicrophoneMode> mode_;
  core::Guarded<std::unique_ptr<AudioRecorder>> recorder_{"recorder"};
  core::Guarded<bool> is_open_{"microphone stream", false};
  OutputMute mute_;
  std::atomic<bool> is_recording_{false};
  std::atomic<std::uint64_t> idle_close_generation_{0};
  std::atomic<std::uint64_t> cancel_generation_{0};
  std::atomic<bool> recording_active_{false};
  std::atomic<std::uint64_t> recording_generation_{0};
  InputDeviceResolver devices_;
  std::mutex preload_mutex_;  // guards vad_preload_; taken before any other lock
  std::thread vad_preload_;
  std::atomic<bool> preload_running_{false};
  std::mutex build_mutex_;  // guards detector_build_, whose thread takes no lock of the manager
  std::thread detector_build_;
  // A detector failed to build beside an opening: the next opening builds it before it opens.
  std::atomic<bool> detector_failed_{false};
};

// Sends "recording-ready" (no payload) to the recording overlay.
void emit_recording_ready(const core::AppHandle& app);

}  // namespace quorvel::audio
