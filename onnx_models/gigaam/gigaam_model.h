#pragma once

// A GigaAM CTC model from a folder with "model(.int8).onnx" and "vocab.txt": a log-mel
// spectrogram, one run, greedy CTC over the vocabulary.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "decode/vocabulary.h"
#include "features/mel.h"
#include "frame/session.h"
#include "frame/wrap_error.h"

namespace quorvel::onnx {

// Fewer samples than one 20 ms window give no text and no run.
inline constexpr std::size_t kGigaAmFrameLength = 320;

struct GigaAMModel {
  Vocabulary vocabulary;
  OnnxSession session;
  FbankConfig features;
  // The id of "<blk>", else one past the last vocabulary id.
  std::int32_t blank_idx = 0;

  static WrapResult<GigaAMModel> load(const std::filesystem::path& folder);

  // Frames × 64 log-mel values of mono 16 kHz samples.
  WrapResult<FeatureMatrix> compute_features(std::span<const float> samples) const;
  // One run on "features" [1, 64, frames] and "feature_lengths" [frames]: every output, the
  // first checked to be float scores of shape [1, frames, classes].
  WrapResult<std::vector<Ort::Value>> run(const FeatureMatrix& features);
  // Greedy CTC over scores of shape [1, frames, classes]; ids past the vocabulary and "<unk>"
  // give no text.
  WrapResult<std::string> decode(std::span<const float> scores, std::span<const std::int64_t> shape) const;

  WrapResult<TranscriptionResult> transcribe(std::span<const float> samples);
};

}  // namespace quorvel::onnx
