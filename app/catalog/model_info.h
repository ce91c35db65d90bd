#pragma once

// The model record: one per model the application knows (catalog, built-in download table or a
// custom file on disk), with its download source and the engine that runs it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_fwd.h"

namespace quorvel::catalog {

// A direct download, with the expected lower-case hexadecimal SHA-256 digest when known.
struct UrlSource {
  std::string url;
  std::optional<std::string> sha256;
  bool operator==(const UrlSource&) const = default;
};
// A file of a model-hub repository at a revision (a commit id or "main").
struct HuggingFaceSource {
  std::string repo_id;
  std::string revision;
  bool operator==(const HuggingFaceSource&) const = default;
};
// A model that exists only on disk.
struct LocalSource {
  bool operator==(const LocalSource&) const = default;
};
using ModelSource = std::variant<UrlSource, HuggingFaceSource, LocalSource>;

enum class EngineType {
  ZelcorEngine,
  Parakeet,
  Moonshine,
  MoonshineStreaming,
  SenseVoice,
  GigaAM,
  Canary,
  Cohere
};

// "ZelcorEngine", "Parakeet", ... as written in JSON.
std::string_view engine_type_name(EngineType type);

struct ModelInfo {
  std::string id;
  std::string name;
  std::string description;
  std::string filename;
  ModelSource source = LocalSource{};
  std::uint64_t size_mb = 0;
  bool is_downloaded = false;
  bool is_downloading = false;
  std::uint64_t partial_size = 0;
  bool is_directory = false;
  EngineType engine_type = EngineType::ZelcorEngine;
  float accuracy_score = 0.0f;
  float speed_score = 0.0f;
  bool supports_translation = false;
  bool is_recommended = false;
  std::vector<std::string> supported_languages;
  bool supports_language_selection = false;
  bool is_custom = false;
  bool supports_streaming = false;
  bool supports_language_detection = false;

  bool operator==(const ModelInfo&) const = default;
};

// The record as the web UI reads it: twenty keys in field order, scores in their shortest f32
// form (null when not finite), `source` externally tagged ("Local" as a bare string).
core::json::Json to_json(const ModelSource& source);
core::json::Json to_json(const ModelInfo& model);
// Results of the model commands: an array in the given order, or null for no record.
core::json::Json models_to_json(const std::vector<ModelInfo>& models);
core::json::Json to_json(const std::optional<ModelInfo>& model);

}  // namespace quorvel::catalog
