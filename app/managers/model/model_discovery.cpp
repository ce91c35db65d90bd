#include "managers/model/model_discovery.h"

#include <vector>

#include <unicode/unistr.h>

#include "catalog/catalog_values.h"
#include "catalog/gguf_head_parser.h"
#include "catalog/model_order.h"
#include "core/utf8.h"
#include "managers/model/catalog_model_info.h"
#include "managers/model/model_log.h"
#include "managers/model/path_status.h"

namespace quorvel::managers {
namespace fs = std::filesystem;
using catalog::ModelInfo;

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string capitalise(const std::string& word) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
  const int32_t first_length = U16_IS_LEAD(text.charAt(0)) && text.length() > 1 ? 2 : 1;
  icu::UnicodeString first(text, 0, first_length);
  first.toUpper();
  std::string result;
  first.toUTF8String(result);
  icu::UnicodeString(text, first_length).toUTF8String(result);
  return result;
}

struct Capabilities {
  std::vector<std::string> languages;
  bool streaming = false;
  bool translate = false;
  bool lang_detect = false;
};

Capabilities gguf_capabilities(const catalog::GgufMetadata& metadata) {
  return {catalog::normalize_language_codes(metadata.languages.value_or(std::vector<std::string>{})),
          metadata.streaming.value_or(false), metadata.translate.value_or(false),
          metadata.lang_detect.value_or(false)};
}

ModelInfo discovered_record(std::string id, std::string name, std::string description, std::string filename,
                            catalog::ModelSource source, std::uint64_t size_mb,
                            const catalog::GgufMetadata& metadata, bool is_custom) {
  const Capabilities caps = gguf_capabilities(metadata);
  ModelInfo model;
  model.id = std::move(id);
  model.name = std::move(name);
  model.description = std::move(description);
  model.filename = std::move(filename);
  model.source = std::move(source);
  model.size_mb = size_mb;
  model.is_downloaded = true;
  model.supported_languages = caps.languages;
  model.supports_language_selection = caps.languages.size() > 1;
  model.supports_streaming = caps.streaming;
  model.supports_translation = caps.translate;
  model.supports_language_detection = caps.lang_detect;
  model.is_custom = is_custom;
  model.engine_type = catalog::EngineType::ZelcorEngine;
  return model;
}

std::string lossy_name(const fs::path& path) {
  return core::utf8_lossy(path.filename().native());
}

struct CatalogFile {
  const catalog::CatalogEntry* entry;
  const catalog::QuantFile* file;
};

// The first catalog file named `name`, with its entry; repository `repo_id` when given.
std::optional<CatalogFile> catalog_file_named(std::string_view name, std::optional<std::string_view> repo_id) {
  for (const auto& entry : catalog::catalog_entries()) {
    if (repo_id && entry.source.repo_id != *repo_id) continue;
    for (const auto& file : entry.files) {
      if (file.filename == name) return CatalogFile{&entry, &file};
    }
  }
  return std::nullopt;
}

ModelInfo catalog_quant(const CatalogFile& found) {
  return model_info_from_catalog(*found.entry, found.file, {0, true, false});
}

std::optional<std::string> usable_ref(const fs::path& refs) {
  if (is_file(refs / "main")) return "main";
  std::error_code error;
  fs::directory_iterator it(refs, error);
  if (error) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = it->path().filename().native();
    if (is_file(it->path()) && core::utf8_lossy(name) == name) return name;
  }
  return std::nullopt;
}

void scan_repository(const fs::path& repo_folder, const std::string& repo_id, ModelMap& models,
                     const std::vector<std::pair<std::string, std::string>>& known, const ArchitectureFilter& loadable) {
  const auto ref = usable_ref(repo_folder / "refs");
  if (!ref) return;
  const auto commit = read_hub_ref(repo_folder / "refs" / *ref);
  if (!commit) return;
  std::error_code error;
  fs::directory_iterator it(repo_folder / "snapshots" / *commit, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::string name = lossy_name(it->path());
    if (name.size() < 5 || !name.ends_with(".gguf")) continue;
    bool is_known = false;
    for (const auto& pair : known) is_known = is_known || (pair.first == repo_id && pair.second == name);
    if (is_known) continue;
    std::string id = repo_id + "/" + name;
    if (models.contains(id)) continue;
    if (const auto found = catalog_file_named(name, repo_id)) {
      if (!architecture_loadable(loadable, found->entry->metadata.architecture)) continue;
      kModelLog.info("Discovered catalog quant in HF cache: {} ({})", id, repo_id);
      models.emplace(id, catalog_quant(*found));
      continue;
    }
    const auto metadata = catalog::read_gguf_metadata(it->path());
    if (!metadata || !metadata->architecture_supported || !architecture_loadable(loadable, metadata->architecture))
      continue;
    std::string display = name;
    while (display.ends_with(".gguf")) display.resize(display.size() - 5);
    if (auto from_metadata = gguf_display_name(*metadata)) display = *from_metadata;
    std::error_code size_error;
    const auto size = fs::file_size(it->path(), size_error);
    kModelLog.info("Discovered HF cache model: {} ({})", id, repo_id);
    models.emplace(id, discovered_record(id, display, "From Hugging Face cache: " + repo_id, name,
                                         catalog::HuggingFaceSource{repo_id, *ref},
                                         size_error ? 0 : size >> 20, *metadata, false));
  }
}

}  // namespace

bool architecture_loadable(const ArchitectureFilter& filter, const std::optional<std::string>& architecture) {
  if (!filter) return true;
  return architecture && filter(*architecture);
}

std::string pretty_model_name(std::string_view stem) {
  std::string spaced(stem);
  for (char& c : spaced) {
    if (c == '-' || c == '_') c = ' ';
  }
  std::string result;
  std::size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && is_ascii_space(spaced[i])) ++i;
    const std::size_t start = i;
    while (i < spaced.size() && !is_ascii_space(spaced[i])) ++i;
    if (i == start) break;
    if (!result.empty()) result += ' ';
    result += capitalise(spaced.substr(start, i - start));
  }
  return result;
}

std::optional<std::string> gguf_display_name(const catalog::GgufMetadata& metadata) {
  if (!metadata.name) return std::nullopt;
  const std::string& name = *metadata.name;
  std::size_t first = 0;
  while (first < name.size() && is_ascii_space(name[first])) ++first;
  std::size_t last = name.size();
  while (last > first && is_ascii_space(name[last - 1])) --last;
  if (first == last) return std::nullopt;
  return name.substr(first, last - first);
}

std::error_code scan_models_dir(const fs::path& models_dir, ModelMap& models, const ArchitectureFilter& loadable) {
  std::error_code error;
  if (!fs::exists(fs::status(models_dir, error))) return {};
  fs::directory_iterator it(models_dir, error);
  if (error) return error;
  std::vector<ListedEntry> entries;
  while (it != fs::directory_iterator()) {
    entries.emplace_back(it->path());
    it.increment(error);
    // A failed read ends the iterator; the entries before it are still scanned.
    if (error) entries.emplace_back(error);
  }
  add_listed_models(entries, models, loadable);
  return {};
}

void add_listed_models(const std::vector<ListedEntry>& entries, ModelMap& models, const ArchitectureFilter& loadable) {
  std::vector<std::string> known;
  for (const auto& [id, model] : models) {
    if (model.engine_type == catalog::EngineType::ZelcorEngine && !model.is_directory)
      known.push_back(model.filename);
  }

  for (const ListedEntry& entry : entries) {
    if (!entry) {
      kModelLog.warn("Failed to read directory entry: {}", entry.error().message());
      continue;
    }
    const fs::path& path = entry.value();
    const std::string name = path.filename().native();
    if (!is_file(path) || core::utf8_lossy(name) != name) continue;
    if (name.starts_with(".") || name.size() < 4) continue;
    std::string stem;
    bool is_gguf = false;
    if (name.ends_with(".bin")) {
      stem = name.substr(0, name.size() - 4);
    } else if (name.size() > 4 && name.ends_with(".gguf")) {
      stem = name.substr(0, name.size() - 5);
      is_gguf = true;
    } else {
      continue;
    }
    bool is_known = false;
    for (const auto& filename : known) is_known = is_known || filename == name;
    if (is_known) continue;

    if (const auto found = catalog_file_named(name, std::nullopt)) {
      // A catalog file of an architecture this build cannot load is not a custom model either.
      if (!architecture_loadable(loadable, found->entry->metadata.architecture)) continue;
      auto model = catalog_quant(*found);
      if (models.contains(model.id)) continue;
      kModelLog.info("Discovered catalog quant in models dir: {} ({})", model.id, name);
      std::string id = model.id;
      models.emplace(std::move(id), std::move(model));
      continue;
    }
    if (models.contains(stem)) continue;
    std::error_code size_error;
    const auto size = fs::file_size(path, size_error);
    if (size_error) kModelLog.warn("Failed to get metadata for {}: {}", name, size_error.message());
    const std::uint64_t size_mb = size_error ? 0 : size >> 20;
    catalog::GgufMetadata metadata;
    if (is_gguf) metadata = catalog::read_gguf_metadata(path).value_or(catalog::GgufMetadata{});
    std::string display = gguf_display_name(metadata).value_or(pretty_model_name(stem));
    ModelInfo model = discovered_record(stem, display, "Not officially supported", name,
                                        catalog::LocalSource{}, size_mb, metadata, true);
    kModelLog.info("Discovered custom zelcor-engine model: {} ({}, {} MB, streaming={})", stem, name, size_mb,
                   model.supports_streaming);
    models.emplace(stem, std::move(model));
  }
}

void scan_hub_cache(const HubCacheEnvironment& environment, ModelMap& models, const ArchitectureFilter& loadable) {
  for (const fs::path& root : hub_cache_roots(environment)) {
    if (!is_dir(root)) continue;
    std::vector<std::pair<std::string, std::string>> known;
    for (const auto& [id, model] : models) {
      if (const auto* hub = std::get_if<catalog::HuggingFaceSource>(&model.source)) {
        known.emplace_back(hub->repo_id, model.filename);
      }
    }
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error) continue;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      const std::string name = lossy_name(it->path());
      if (!name.starts_with("models--")) continue;
      std::string repo_id;
      const std::string rest = name.substr(8);
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest.compare(i, 2, "--") == 0) {
          repo_id += '/';
          ++i;
        } else {
          repo_id += rest[i];
        }
      }
      scan_repository(it->path(), repo_id, models, known, loadable);
    }
  }
}

}  // namespace quorvel::managers
