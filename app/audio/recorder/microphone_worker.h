#pragma once
// The thread behind an AudioRecorder: owns the capture stream, drains its ring and, while a
// recording runs, turns the samples into the recording; answers Cmd::Start, Cmd::Stop and
// Cmd::Shutdown.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "audio/device/device_layer.h"
#include "audio/device/input_config_cache.h"
#include "audio/level/level_meter.h"
#include "audio/recorder/microphone_command.h"
#include "audio/recorder/microphone_worker_timings.h"
#include "audio/recorder/recording_pipeline.h"
#include "audio/recorder/shared_detector.h"
#include "core/channel.h"
#include "core/clock.h"

namespace quorvel::audio {

// What the worker reports once its stream runs: nothing, or why it could not be opened.
struct WorkerStartup {
  std::optional<std::string> error;
};

struct WorkerContext {
  std::optional<std::size_t> selected_channel;
  core::OneshotSender<WorkerStartup> startup;
  core::Receiver<Cmd> commands;
  DevicePtr device;
  std::shared_ptr<InputConfigCache> config_cache;
  std::shared_ptr<std::atomic<bool>> stream_error;
  std::shared_ptr<SharedDetector> detector;  // null: recordings are not filtered
  LevelCallback level_callback;
  FrameCallback frame_callback;
  MicrophoneWorkerTimings timings;
  std::shared_ptr<core::Clock> clock;
};

// Runs until Cmd::Shutdown, a closed command channel or a pause the callback never acknowledged.
void run_microphone_worker(WorkerContext context);

}  // namespace quorvel::audio
