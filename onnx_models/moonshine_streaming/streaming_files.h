#pragma once

// The side files of a Moonshine streaming model: "streaming_config.json", "tokenizer.bin", and
// the file of each component graph.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/session.h"

namespace quorvel::onnx {

struct StreamingConfig {
  std::int64_t encoder_dim = 0;
  std::int64_t decoder_dim = 0;
  std::int64_t depth = 0;
  std::int64_t nheads = 0;
  std::int64_t head_dim = 0;
  std::int64_t vocab_size = 0;
  std::int64_t bos_id = 0;
  std::int64_t eos_id = 0;
  std::int64_t frame_len = 0;
  std::int64_t total_lookahead = 0;
  std::int64_t d_model_frontend = 0;
  std::int64_t c1 = 0;
  std::int64_t c2 = 0;
  std::int64_t max_seq_len = 0;
};

inline constexpr std::int64_t kDefaultMaxSeqLen = 448;
// The largest width, vocabulary and per-position cache size a config may give (values).
inline constexpr std::int64_t kMaxStreamingSize = std::int64_t{1} << 24;

// Every key an integer of 64 signed bits, anything else 0; "max_seq_len" 0 becomes 448. Depth,
// decoder_dim and vocab_size must be above 0, no value below 0, and the widths, the vocabulary
// and the products that size the model's buffers at most kMaxStreamingSize.
WrapResult<StreamingConfig> parse_streaming_config(std::string_view text);
WrapResult<StreamingConfig> load_streaming_config(const std::filesystem::path& path);

// Length-prefixed token texts (one byte below 128, else two: (b0 - 128) + 128 * b1); an entry cut
// short at the end is dropped.
WrapResult<std::vector<std::string>> parse_tokenizer_bin(std::string_view bytes);
WrapResult<std::vector<std::string>> load_tokenizer_bin(const std::filesystem::path& path);

// The files tried for a component, in order of preference.
std::vector<std::filesystem::path> component_candidates(const std::filesystem::path& folder, std::string_view name,
                                                        const std::optional<std::string>& quantization);
// The session of the first candidate that exists; `ModelNotFound` with the first one otherwise.
WrapResult<OnnxSession> load_component(const std::filesystem::path& folder, std::string_view name,
                                       const std::optional<std::string>& quantization, std::uint32_t intra_op_threads);

}  // namespace quorvel::onnx
