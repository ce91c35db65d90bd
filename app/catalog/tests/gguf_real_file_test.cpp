// Vocabulary-only GGUF files of the ggml release: real writer output whose metadata spans
// megabytes of token lists, so reading them exercises skipping and head growth. Expected values
// come from the release's own Python GGUF reader.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "catalog/gguf_metadata.h"

namespace quorvel::catalog {
namespace {

const std::filesystem::path kVocabDir = QUORVEL_CATALOG_VOCAB_DIR;

TEST(GgufRealFiles, ReadsReleaseVocabularyFiles) {
  struct Case {
    const char* file;
    const char* architecture;
    const char* name;
  };
  const Case cases[] = {
      {"ggml-vocab-gpt-2.gguf", "gpt2", "gpt-2"},
      {"ggml-vocab-llama-spm.gguf", "llama", "llama-spm"},
      {"ggml-vocab-qwen2.gguf", "qwen2", "qwen2"},  // metadata ends near 5.9 MB
  };
  for (const Case& c : cases) {
    const auto path = kVocabDir / c.file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    auto meta = read_gguf_metadata(path);
    ASSERT_TRUE(meta) << c.file;
    GgufMetadata expected;
    expected.architecture = c.architecture;
    expected.name = c.name;
    EXPECT_EQ(*meta, expected) << c.file;
  }
}

TEST(GgufRealFiles, TruncatedCopyIsRefused) {
  const auto source = kVocabDir / "ggml-vocab-llama-spm.gguf";
  const auto copy =
      std::filesystem::temp_directory_path() / ("catalog-truncated-" + std::to_string(::getpid()));
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::resize_file(copy, std::filesystem::file_size(source) / 2);
  EXPECT_FALSE(read_gguf_metadata(copy));
  std::filesystem::remove(copy);
}

}  // namespace
}  // namespace quorvel::catalog
