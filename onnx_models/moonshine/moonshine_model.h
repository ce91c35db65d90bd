#pragma once

// Moonshine: an encoder and a merged decoder that carries its attention keys and values from step
// to step, decoded greedily from the start id.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "frame/session.h"
#include "moonshine/tokenizer_json.h"

namespace quorvel::onnx {

inline constexpr std::int64_t kMoonshineStartId = 1;
inline constexpr std::int64_t kMoonshineEndId = 2;
// The decoder of the one variant built: 8 layers, 8 heads of 52 values.
inline constexpr std::size_t kMoonshineLayers = 8;
inline constexpr std::int64_t kMoonshineHeads = 8;
inline constexpr std::int64_t kMoonshineHeadSize = 52;

class MoonshineModel {
 public:
  // "encoder_model.onnx", "decoder_model_merged.onnx" and "tokenizer.json".
  static WrapResult<MoonshineModel> load(const std::filesystem::path& folder);

  // 16 kHz mono samples of 0.1 s to 64 s; six tokens per second of audio at most.
  WrapResult<TranscriptionResult> transcribe(std::span<const float> samples);

  // The ids generated from the start id (which leads the list), at most `max_length` after it;
  // never the end id.
  WrapResult<std::vector<std::int64_t>> generate(std::span<const float> samples, std::uint32_t max_length);

  const std::map<std::int64_t, std::string>& tokens() const { return vocabulary_.tokens; }
  const std::vector<std::int64_t>& special_ids() const { return vocabulary_.special_ids; }

 private:
  MoonshineModel(OnnxSession encoder, OnnxSession decoder, TokenizerVocabulary vocabulary)
      : encoder_(std::move(encoder)),
        decoder_(std::move(decoder)),
        encoder_input_names_(session_input_names(encoder_)),
        decoder_input_names_(session_input_names(decoder_)),
        vocabulary_(std::move(vocabulary)) {}

  OnnxSession encoder_;
  OnnxSession decoder_;
  std::vector<std::string> encoder_input_names_;
  std::vector<std::string> decoder_input_names_;
  TokenizerVocabulary vocabulary_;
};

}  // namespace quorvel::onnx
