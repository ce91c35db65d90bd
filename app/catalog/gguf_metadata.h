#pragma once

// Reads the descriptive metadata of a GGUF speech-model file without loading it: only the head
// of the file is read (64 KiB, growing up to 16 MiB when the metadata needs more), the header
// and key-value section are walked, seven keys are kept and tensors are never touched.
//
//   if (auto meta = quorvel::catalog::read_gguf_metadata(path)) {
//     meta->architecture;            // "parakeet"
//     meta->architecture_supported;  // true
//   }

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::catalog {

struct GgufMetadata {
  std::optional<std::string> name;                    // "general.name"
  std::optional<std::string> architecture;            // "general.architecture"
  std::optional<std::string> variant;                 // "stt.variant"
  std::optional<std::vector<std::string>> languages;  // "general.languages", strings only
  std::optional<bool> streaming;                      // "stt.capability.streaming"
  std::optional<bool> translate;                      // "stt.capability.translate"
  std::optional<bool> lang_detect;                    // "stt.capability.lang_detect"
  bool architecture_supported = false;

  bool operator==(const GgufMetadata&) const = default;
};

// True for the speech architectures the application offers (exact, case-sensitive names).
bool is_supported_architecture(std::string_view architecture);

// The file's metadata, or nullopt for any failure (unreadable, not GGUF, unsupported version,
// malformed, truncated, or metadata beyond 16 MiB). Blocking; logs nothing.
std::optional<GgufMetadata> read_gguf_metadata(const std::filesystem::path& path);

}  // namespace quorvel::catalog
