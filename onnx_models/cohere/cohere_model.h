#pragma once

// Cohere speech recognition: an encoder that gives every decoder layer its cross-attention keys
// and values, and a decoder with an explicit self-attention cache, decoded greedily.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/session.h"

namespace quorvel::onnx {

// The self-attention caches: layers, batch, heads, positions, head width.
inline constexpr std::array<std::int64_t, 5> kCohereCacheShape = {8, 1, 8, 1024, 128};
inline constexpr std::int64_t kCohereDefaultEndOfText = 3;

class CohereModel {
 public:
  // Encoder, decoder and vocabulary searched in the folder, then in its "onnx" subfolder.
  static WrapResult<CohereModel> load(const std::filesystem::path& folder);

  // 16 kHz mono samples; English when no language is given. Translation is not supported: a
  // request for it is logged and the speech transcribed.
  WrapResult<TranscriptionResult> transcribe(std::span<const float> samples, const std::optional<std::string>& language,
                                             bool translate);

  std::int64_t endoftext_id() const { return endoftext_id_; }
  const std::string& encoder_input_name() const { return encoder_input_name_; }

 private:
  CohereModel(OnnxSession encoder, OnnxSession decoder, std::vector<std::string> tokens);

  OnnxSession encoder_;
  OnnxSession decoder_;
  std::vector<std::string> tokens_;
  std::map<std::string, std::int64_t> token_index_;
  std::int64_t endoftext_id_;
  std::string encoder_input_name_;
  std::vector<std::string> decoder_input_names_;
};

}  // namespace quorvel::onnx
