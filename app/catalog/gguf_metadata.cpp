#include "catalog/gguf_metadata.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "catalog/gguf_head_parser.h"

namespace quorvel::catalog {

namespace {

constexpr std::uint64_t kInitialHeadSize = 64 * 1024;
constexpr std::uint64_t kMaxHeadSize = 16 * 1024 * 1024;

constexpr std::array<std::string_view, 21> kSupportedArchitectures = {
    "moss",
    "cohere",
    "canary",
    "gigaam",
    "medasr",
    "whisper",
    "voxtral",
    "granite",
    "parakeet",
    "qwen3_asr",
    "moonshine",
    "cohere_asr",
    "sensevoice",
    "sortformer",
    "canary_qwen",
    "granite_nar",
    "funasr_nano",
    "granite_speech",
    "voxtral_realtime",
    "granite_speech_nar",
    "moonshine_streaming",
};

// Reads up to `size` bytes from the start of the file; nullopt on an open or read error.
std::optional<std::vector<std::uint8_t>> read_head(const std::filesystem::path& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  bool failed = false;
  while (filled < head.size()) {
    const ssize_t got = ::read(fd, head.data() + filled, head.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  head.resize(filled);
  return head;
}

}  // namespace

bool is_supported_architecture(std::string_view architecture) {
  return std::find(kSupportedArchitectures.begin(), kSupportedArchitectures.end(), architecture) !=
         kSupportedArchitectures.end();
}

std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path) {
  std::uint64_t head_size = kInitialHeadSize;
  for (;;) {
    const auto head = read_head(path, head_size);
    if (!head) return std::nullopt;
    auto result = gguf::parse_head(*head);
    if (auto* meta = std::get_if<GgufMetadata>(&result)) return std::move(*meta);
    const auto* more = std::get_if<gguf::NeedMoreData>(&result);
    if (!more || head->size() < head_size) return std::nullopt;  // invalid, or the file ended
    const std::uint64_t grown = std::min(std::max(head_size * 2, more->needed), kMaxHeadSize);
    if (grown <= head_size) return std::nullopt;
    head_size = grown;
  }
}

}  // namespace quorvel::catalog
