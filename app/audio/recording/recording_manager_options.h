#pragma once
// What the recording manager is built from besides the application handle: its collaborators
// and its time constants.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "audio/device/device_layer.h"
#include "audio/level/level_meter.h"
#include "audio/platform/audio_platform.h"
#include "audio/recorder/microphone_worker_timings.h"
#include "audio/recorder/recording_pipeline.h"
#include "audio/vad/create_vad.h"

namespace quorvel::audio {

struct RecordingManagerTimings {
  // An on-demand stream with lazy closing stays open this long after a recording.
  std::chrono::nanoseconds idle_close = std::chrono::seconds(30);
  // The extra recording buffer checks for a cancellation at least this often.
  std::chrono::nanoseconds stop_slice = std::chrono::milliseconds(25);
  // Includes the bounded wait for a new microphone worker's stream.
  MicrophoneWorkerTimings worker = {};
};

using VadFactory = std::function<VadResult<CreatedVad>(VadBackend)>;
using SoundPlayer = std::function<void(const std::filesystem::path&)>;
using DetachedLauncher = std::function<void(std::function<void()>)>;

// Every member left empty gets the application's own.
struct RecordingManagerServices {
  std::shared_ptr<AudioHost> host;          // default: the system's device layer
  std::shared_ptr<AudioPlatform> platform;  // default: LinuxAudioPlatform
  VadFactory make_vad;                      // default: create_vad with the application handle
  // The transcription manager's live-audio sink: receives every run of kept samples.
  FrameCallback live_audio_sink;
  // Receives the band levels of the running recording, for the recording overlay.
  LevelCallback level_callback;
  // Notes in the current dictation session when its microphone became ready.
  std::function<void()> mark_microphone_ready;
  SoundPlayer play_sound;                   // default: play_sound_file, blocking
  DetachedLauncher launch_detached;         // default: a detached std::thread
};

}  // namespace quorvel::audio
