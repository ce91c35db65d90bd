#pragma once

// The Parakeet transducer: a feature graph, an encoder and a prediction-and-joint graph, decoded
// greedily frame by frame.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "frame/session.h"

namespace quorvel::onnx {

// Samples of silence put in front of every recording (0.25 s).
inline constexpr std::size_t kParakeetLeadingSilence = 4000;
// Seconds per encoder frame.
inline constexpr float kParakeetFrameSeconds = 0.08f;

struct ParakeetUtterance {
  std::string text;
  std::vector<float> timestamps;
  std::vector<std::string> tokens;
};

class ParakeetModel {
 public:
  // "encoder-model" and "decoder_joint-model" (int8 preferred), "nemo128.onnx" and "vocab.txt",
  // which must hold "<blk>".
  static WrapResult<ParakeetModel> load(const std::filesystem::path& folder);

  // 16 kHz mono samples; the text with its sentence segments, timed from the start of the
  // silence put in front.
  WrapResult<TranscriptionResult> transcribe(std::span<const float> samples);

  // `waveforms` is row-major [B, N] with B = lengths.size().
  WrapResult<std::vector<ParakeetUtterance>> recognize_batch(std::span<const float> waveforms,
                                                             std::span<const std::int64_t> lengths);

  std::size_t vocab_size() const { return vocab_.size(); }
  std::int32_t blank_idx() const { return blank_idx_; }

 private:
  ParakeetModel(OnnxSession encoder, OnnxSession decoder_joint, OnnxSession preprocessor,
                std::vector<std::string> vocab, std::int32_t blank_idx)
      : encoder_(std::move(encoder)),
        decoder_joint_(std::move(decoder_joint)),
        preprocessor_(std::move(preprocessor)),
        vocab_(std::move(vocab)),
        blank_idx_(blank_idx) {}

  ParakeetUtterance utterance_of(std::span<const std::int32_t> ids, std::span<const std::size_t> frames) const;

  OnnxSession encoder_;
  OnnxSession decoder_joint_;
  OnnxSession preprocessor_;
  std::vector<std::string> vocab_;
  std::int32_t blank_idx_;
};

}  // namespace quorvel::onnx
