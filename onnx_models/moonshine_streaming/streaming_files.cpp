#include "moonshine_streaming/streaming_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "moonshine_streaming/streaming_log.h"

namespace quorvel::onnx {

namespace {

bool file_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error));
}

WrapResult<std::string> read_file(const std::filesystem::path& path) {
  if (!file_exists(path)) return WrapError::model_not_found(path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return WrapError::io(std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return WrapError::io(std::strerror(errno));
  return bytes;
}

std::int64_t integer_or_zero(const nlohmann::json& document, const char* key) {
  if (!document.is_object()) return 0;
  const auto found = document.find(key);
  if (found == document.end() || !found->is_number_integer()) return 0;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                          : static_cast<std::int64_t>(value);
  }
  return found->get<std::int64_t>();
}

// a × b × ..., or none when it passes kMaxStreamingSize.
std::optional<std::int64_t> bounded_product(const std::vector<std::int64_t>& factors) {
  std::int64_t product = 1;
  for (const std::int64_t factor : factors) {
    if (factor != 0 && product > kMaxStreamingSize / factor) return std::nullopt;
    product *= factor;
  }
  return product;
}

}  // namespace

WrapResult<StreamingConfig> parse_streaming_config(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range
    return WrapError::config(e.what());
  }
  StreamingConfig config;
  const std::pair<const char*, std::int64_t*> fields[] = {
      {"encoder_dim", &config.encoder_dim},
      {"decoder_dim", &config.decoder_dim},
      {"depth", &config.depth},
      {"nheads", &config.nheads},
      {"head_dim", &config.head_dim},
      {"vocab_size", &config.vocab_size},
      {"bos_id", &config.bos_id},
      {"eos_id", &config.eos_id},
      {"frame_len", &config.frame_len},
      {"total_lookahead", &config.total_lookahead},
      {"d_model_frontend", &config.d_model_frontend},
      {"c1", &config.c1},
      {"c2", &config.c2},
      {"max_seq_len", &config.max_seq_len},
  };
  for (const auto& [key, field] : fields) {
    *field = integer_or_zero(document, key);
    if (*field < 0) return WrapError::config(fmt::format("Invalid streaming config: {} must not be negative", key));
  }
  if (config.max_seq_len == 0) config.max_seq_len = kDefaultMaxSeqLen;
  if (config.depth == 0 || config.decoder_dim == 0 || config.vocab_size == 0) {
    return WrapError::config("Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0");
  }
  // The sizes the model multiplies into buffer lengths (a cache position holds depth × nheads ×
  // head_dim values, the front end's convolution buffers 4 frames of their widths).
  const std::pair<const char*, std::vector<std::int64_t>> sizes[] = {
      {"encoder_dim", {config.encoder_dim}},
      {"decoder_dim", {config.decoder_dim}},
      {"vocab_size", {config.vocab_size}},
      {"depth x nheads x head_dim", {config.depth, config.nheads, config.head_dim}},
      {"d_model_frontend x 4", {config.d_model_frontend, 4}},
      {"c1 x 4", {config.c1, 4}},
  };
  for (const auto& [name, factors] : sizes) {
    if (!bounded_product(factors)) {
      return WrapError::config(fmt::format("Invalid streaming config: {} exceeds {}", name, kMaxStreamingSize));
    }
  }
  return config;
}

WrapResult<StreamingConfig> load_streaming_config(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return text.error();
  return parse_streaming_config(text.value());
}

WrapResult<std::vector<std::string>> parse_tokenizer_bin(std::string_view bytes) {
  std::vector<std::string> tokens;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = static_cast<unsigned char>(bytes[at]);
    ++at;
    if (length >= 128) {
      if (at >= bytes.size()) break;
      length = (length - 128) + 128 * static_cast<unsigned char>(bytes[at]);
      ++at;
    }
    if (length > bytes.size() - at) break;
    tokens.emplace_back(bytes.substr(at, length));
    at += length;
  }
  if (tokens.empty()) return WrapError::config("No tokens found in tokenizer.bin");
  return tokens;
}

WrapResult<std::vector<std::string>> load_tokenizer_bin(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes.error();
  return parse_tokenizer_bin(bytes.value());
}

std::vector<std::filesystem::path> component_candidates(const std::filesystem::path& folder, std::string_view name,
                                                        const std::optional<std::string>& quantization) {
  const std::string base(name);
  if (!quantization) return {folder / (base + ".ort"), folder / (base + ".onnx")};
  return {folder / (base + "." + *quantization + ".ort"), folder / (base + ".ort"),
          folder / (base + "." + *quantization + ".onnx"), folder / (base + ".onnx")};
}

WrapResult<OnnxSession> load_component(const std::filesystem::path& folder, std::string_view name,
                                       const std::optional<std::string>& quantization, std::uint32_t intra_op_threads) {
  const auto candidates = component_candidates(folder, name, quantization);
  for (const auto& candidate : candidates) {
    if (!file_exists(candidate)) continue;
    kMoonshineStreamingLog.info("Loading streaming model component: {}", candidate.string());
    auto session = create_session(candidate, intra_op_threads);
    if (!session) return WrapError::inference(session.error().message);
    return std::move(session).value();
  }
  return WrapError::model_not_found(candidates.front().string());
}

}  // namespace quorvel::onnx
