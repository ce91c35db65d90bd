#pragma once
// The handle through which the application records the microphone: opens a microphone worker
// on a device, starts and stops recordings of 16 kHz mono samples, and closes the worker.
// Not safe for concurrent use; its owner serialises the calls.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio/device/device_layer.h"
#include "audio/device/input_config_cache.h"
#include "audio/level/level_meter.h"
#include "audio/recorder/microphone_command.h"
#include "audio/recorder/microphone_worker_timings.h"
#include "audio/recorder/recorder_error.h"
#include "audio/recorder/recording_pipeline.h"
#include "audio/recorder/shared_detector.h"
#include "audio/recorder/vad_mode.h"
#include "audio/vad/create_vad.h"
#include "core/channel.h"
#include "core/clock.h"

namespace quorvel::audio {

struct AudioRecorderOptions {
  std::shared_ptr<AudioHost> host;
  // 0-based input channel to record; none averages all channels.
  std::optional<std::size_t> selected_channel = {};
  // None: recordings keep every frame whatever their mode.
  std::optional<CreatedVad> vad = {};
  LevelCallback level_callback = {};
  FrameCallback frame_callback = {};
  MicrophoneWorkerTimings timings = {};
  // Drives the start-up and idle waits.
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  // In place of `vad`: a detector built by its owner, possibly after the recorder.
  std::shared_ptr<SharedDetector> detector = {};
};

// The device a worker was opened with.
struct OpenedDevice {
  DevicePtr device;
  bool is_default = false;
};

class AudioRecorder {
 public:
  explicit AudioRecorder(AudioRecorderOptions options);
  // Closes the worker.
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Opens a worker on `device` (null: the system's default input) and waits until its stream
  // runs. Nothing to do while a healthy worker runs; a broken one is closed and replaced.
  // Throws RecorderError.
  void spawn_microphone_worker(DevicePtr device = nullptr);
  // Starts a recording (a running one is discarded); does not wait for the worker.
  // Throws RecorderError.
  ReadinessReceiver start(VadMode mode);
  // Stops the recording and returns its samples. Throws RecorderError.
  std::vector<float> stop();
  // Ends the worker and waits for it. Never fails; does nothing when closed.
  void close();

  bool is_open() const { return commands_.has_value(); }
  // False once the stream reported an error or the worker ended; the next open rebuilds it.
  bool stream_alive() const;
  const std::optional<OpenedDevice>& opened_device() const { return device_; }
  std::optional<std::size_t> selected_channel() const { return selected_channel_; }
  // The stream configurations its openings looked up, by device name; shared, so that one can be
  // looked up ahead of an opening without holding the recorder.
  const std::shared_ptr<InputConfigCache>& config_cache() const { return config_cache_; }
  // None when recordings are not filtered.
  const std::shared_ptr<SharedDetector>& detector() const { return detector_; }
  // Takes effect at the next open.
  void set_selected_channel(std::optional<std::size_t> channel) { selected_channel_ = channel; }

 private:
  void send(Cmd command);

  std::shared_ptr<AudioHost> host_;
  std::optional<std::size_t> selected_channel_;
  std::optional<core::Sender<Cmd>> commands_;
  std::optional<OpenedDevice> device_;
  std::shared_ptr<InputConfigCache> config_cache_ = std::make_shared<InputConfigCache>();
  std::shared_ptr<std::atomic<bool>> stream_error_ = std::make_shared<std::atomic<bool>>(false);
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> worker_finished_;
  std::shared_ptr<SharedDetector> detector_;
  LevelCallback level_callback_;
  FrameCallback frame_callback_;
  MicrophoneWorkerTimings timings_;
  std::shared_ptr<core::Clock> clock_;
};

}  // namespace quorvel::audio
