// Feeds arbitrary bytes to the readers of the ONNX model folders' side files: "tokenizer.json",
// the vocabularies ("vocab.txt", Canary's "vocab.txt", "tokens.txt"), "streaming_config.json"
// and "tokenizer.bin". The first byte picks the reader ("0" the first). Each must give its record or its
// error, and an accepted streaming config must hold only the sizes its reader promises.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "canary/canary_vocabulary.h"
#include "decode/token_table.h"
#include "decode/vocabulary.h"
#include "moonshine/tokenizer_json.h"
#include "moonshine_streaming/streaming_files.h"

namespace onnx = quorvel::onnx;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& side_file_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("onnx_side_file_fuzz." + std::to_string(getpid()));
  return path;
}

const std::filesystem::path& written(std::string_view bytes) {
  std::FILE* file = std::fopen(side_file_path().c_str(), "wb");
  check(file != nullptr);
  const bool complete = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  check(std::fclose(file) == 0 && complete);
  return side_file_path();
}

void streaming_config(std::string_view text) {
  const auto config = onnx::parse_streaming_config(text);
  if (!config) return;
  const onnx::StreamingConfig& c = config.value();
  check(c.depth > 0 && c.decoder_dim > 0 && c.vocab_size > 0 && c.max_seq_len > 0);
  for (std::int64_t size : {c.encoder_dim, c.decoder_dim, c.vocab_size, c.depth * c.nheads * c.head_dim})
    check(size >= 0 && size <= onnx::kMaxStreamingSize);
}

void vocabulary(std::string_view text) {
  const auto vocabulary = onnx::load_vocab_file(written(text));
  if (vocabulary) check(vocabulary.value().texts.size() <= onnx::kMaxVocabularyId + 1);
}

void token_table(std::string_view text) {
  auto table = onnx::load_tokens_file(written(text));
  if (table) onnx::decode_base64_token(table.value());
}

const std::function<void(std::string_view)> kReaders[] = {
    [](std::string_view text) { onnx::parse_tokenizer_json(text); },
    vocabulary,
    [](std::string_view text) { onnx::parse_canary_vocabulary(text); },
    token_table,
    streaming_config,
    [](std::string_view bytes) { onnx::parse_tokenizer_bin(bytes); },
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit([] { std::remove(side_file_path().c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kReaders[static_cast<std::uint8_t>(data[0] - '0') % std::size(kReaders)](
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
