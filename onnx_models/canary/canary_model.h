#pragma once

// Canary speech recognition and translation: a feature graph, an encoder and a decoder driven
// greedily from a task prompt.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "canary/canary_vocabulary.h"
#include "frame/session.h"

namespace quorvel::onnx {

class CanaryModel {
 public:
  // "nemo128.onnx", "encoder-model" and "decoder-model" (int8 preferred) and "vocab.txt".
  static WrapResult<CanaryModel> load(const std::filesystem::path& folder);

  // 16 kHz mono samples; English when no language is given. The result carries no segments.
  WrapResult<TranscriptionResult> transcribe(std::span<const float> samples, const std::optional<std::string>& language,
                                             bool translate);

  CanaryVariant variant() const { return variant_; }
  const CanaryVocabulary& vocabulary() const { return vocabulary_; }

 private:
  CanaryModel(OnnxSession preprocessor, OnnxSession encoder, OnnxSession decoder, CanaryVocabulary vocabulary)
      : preprocessor_(std::move(preprocessor)),
        encoder_(std::move(encoder)),
        decoder_(std::move(decoder)),
        vocabulary_(std::move(vocabulary)),
        variant_(vocabulary_.variant()) {}

  OnnxSession preprocessor_;
  OnnxSession encoder_;
  OnnxSession decoder_;
  CanaryVocabulary vocabulary_;
  CanaryVariant variant_;
};

}  // namespace quorvel::onnx
