#pragma once

// The model catalog document: downloadable GGUF models with their hub repositories, files,
// display texts, scores, languages and capabilities, plus the mirror bases that serve the same
// files. parse_catalog_text reads it strictly: a repeated read key, a missing required key or a
// value of the wrong type fails with json::Error naming the key or the expected type; keys the
// records do not read are skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::catalog {

struct QuantFile {
  std::string filename;                     // path inside the repository; may hold a folder
  std::string quant;                        // "Q4_K_M", "Q8_0", "F16", ...
  std::optional<std::uint64_t> size_bytes;  // absent when the size is not known
  std::optional<std::string> sha256;        // 64 lower-case hexadecimal digits
  bool operator==(const QuantFile&) const = default;
};

struct CatalogCaps {
  bool streaming = false;
  bool translate = false;
  bool lang_detect = false;
  bool operator==(const CatalogCaps&) const = default;
};

struct CatalogModel {
  std::string id;  // hub repository id, "owner/name"
  std::optional<std::string> revision;
  std::string name;
  std::string description;
  std::optional<std::string> architecture;
  std::vector<std::string> languages;
  CatalogCaps capabilities;
  std::optional<float> speed_score;     // 0 to 100
  std::optional<float> accuracy_score;  // 0 to 100
  std::vector<QuantFile> files;
  std::optional<std::string> default_quant;
  bool recommended = false;
  std::optional<std::uint32_t> recommended_rank;  // 1 first
};

struct ModelCatalog {
  std::vector<std::string> mirrors;  // base URLs, in fallback order
  std::vector<CatalogModel> models;
};

// Parses one catalog document; throws core::json::Error.
ModelCatalog parse_catalog_text(std::string_view text);

// The default file of a model: the first whose quant equals default_quant, else the first
// file; nullptr for a model without files.
const QuantFile* default_file(const CatalogModel& model);

}  // namespace quorvel::catalog
