#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "audio/vad/vad_backend.h"
#include "audio/vad/voice_activity_detector.h"
#include "core/app_handle.h"

namespace quorvel::audio {

// Model files, relative to the application's resource folder.
inline constexpr std::string_view kSileroModelResource = "models/silero_vad_v4.onnx";
inline constexpr std::string_view kEarshotModelResource = "models/silero_vad_v5.onnx";

// A smoothed detector with the numbers the recorder handle keeps beside it.
struct CreatedVad {
  std::unique_ptr<VoiceActivityDetector> detector;
  std::size_t frame_samples = 0;
  std::size_t hangover_frames = 0;       // 450 ms
  std::size_t long_hangover_frames = 0;  // 1,650 ms
};

// Builds the chosen back end wrapped in the smoothing stage (prefill and hangover 450 ms,
// onset 60 ms, in whole frames), its model found through the application's resource folder.
// Errors: "Failed to resolve VAD path: <resolver text>";
// "Failed to create SileroVad: Failed to create VAD: <onnxruntime text>" (EarshotVad alike).
VadResult<CreatedVad> create_vad(VadBackend backend, const core::AppHandle& app);

// The chosen back end alone, without smoothing, with the same errors.
VadResult<std::unique_ptr<VoiceActivityDetector>> create_vad_backend(VadBackend backend, const core::AppHandle& app);

}  // namespace quorvel::audio
