#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/app_handle.h"

namespace quorvel::audio::testing {

// The build's resource folder, holding models/silero_vad_v4.onnx and models/silero_vad_v5.onnx.
std::filesystem::path resource_dir();

// An application handle whose resource folder is `dir`.
core::AppHandle app_with_resources(const std::filesystem::path& dir);

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes probe_v4.onnx, probe_v4_bad_state.onnx and probe_v5.onnx (see make_probe_models.py).
bool write_probe_models(const std::filesystem::path& dir);

// 16 kHz mono speech from espeak-ng, trimmed to its voiced span, between 1 s silences.
struct SpeechFixture {
  std::vector<float> samples;
  std::size_t speech_begin = 0;  // first sample of the speech span
  std::size_t speech_end = 0;    // one past its last sample
};
std::optional<SpeechFixture> spoken_sentence_between_silences(const std::filesystem::path& dir);

// Three seconds of 16 kHz white noise at a low level.
std::vector<float> quiet_noise(const std::filesystem::path& dir);

}  // namespace quorvel::audio::testing
