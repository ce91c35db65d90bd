#pragma once

// Moonshine streaming: frontend, encoder, adapter, cross K/V and decoder graphs, run over a whole
// recording with state created for each call.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "moonshine_streaming/streaming_files.h"

namespace quorvel::onnx {

// Samples given to the frontend at a time (80 ms).
inline constexpr std::size_t kFrontendChunk = 1280;
inline constexpr std::size_t kSampleBufferLength = 79;

class MoonshineStreamingModel {
 public:
  // "streaming_config.json", the five components and "tokenizer.bin".
  static WrapResult<MoonshineStreamingModel> load(const std::filesystem::path& folder);

  // Token ids of 16 kHz mono samples, without start and end tokens; at most 6.5 per second of
  // audio and `max_seq_len`.
  WrapResult<std::vector<std::int64_t>> transcribe(std::span<const float> samples);
  std::string decode(std::span<const std::int64_t> ids) const;

  const StreamingConfig& config() const { return config_; }
  const std::vector<std::string>& tokens() const { return tokens_; }

 private:
  struct Components {
    OnnxSession frontend;
    OnnxSession encoder;
    OnnxSession adapter;
    OnnxSession cross_kv;
    OnnxSession decoder_kv;
  };
  struct State;

  MoonshineStreamingModel(Components components, StreamingConfig config, std::vector<std::string> tokens)
      : components_(std::move(components)), config_(config), tokens_(std::move(tokens)) {}

  WrapResult<bool> run_frontend(State& state, std::span<const float> chunk);
  WrapResult<bool> encode_and_adapt(State& state);
  WrapResult<bool> compute_cross_kv(State& state);
  WrapResult<std::vector<std::int64_t>> decode_greedily(State& state, std::size_t max_tokens);

  Components components_;
  StreamingConfig config_;
  std::vector<std::string> tokens_;
};

}  // namespace quorvel::onnx
