#include "managers/model/hub_cache.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "catalog/catalog_values.h"
#include "core/utf8.h"
#include "managers/model/catalog_model_info.h"
#include "managers/model/path_status.h"

namespace quorvel::managers {
namespace fs = std::filesystem;

std::optional<std::string> HubCacheEnvironment::process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

std::optional<fs::path> home_root(const HubCacheEnvironment& environment) {
  const auto home = environment.env("HOME");
  if (!home || home->empty()) return std::nullopt;
  return fs::path(*home) / ".cache" / "huggingface" / "hub";
}

std::optional<fs::path> current_root(const HubCacheEnvironment& environment) {
  const auto hf_home = environment.env("HF_HOME");
  if (hf_home && core::is_valid_utf8(*hf_home)) return fs::path(*hf_home) / "hub";
  return home_root(environment);
}

bool is_hex(std::string_view text) {
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !letter) return false;
  }
  return !text.empty();
}

std::optional<fs::path> search_revision(const std::vector<fs::path>& roots, std::string_view repo_id,
                                        std::string_view revision, std::string_view filename) {
  for (const fs::path& root : roots) {
    const fs::path repo = root / hub_repo_folder_name(repo_id);
    const auto commit = read_hub_ref(repo / "refs" / fs::path(std::string(revision)));
    if (!commit) continue;
    fs::path file = repo / "snapshots" / *commit / fs::path(std::string(filename));
    if (path_exists(file)) return file;
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> hub_cache_roots(const HubCacheEnvironment& environment) {
  std::vector<fs::path> roots;
  if (auto current = current_root(environment)) roots.push_back(*current);
  if (environment.portable_folder) {
    std::optional<fs::path> ordinary =
        environment.startup_hf_home ? std::optional<fs::path>(fs::path(*environment.startup_hf_home) / "hub")
                                    : home_root(environment);
    if (ordinary && (roots.empty() || *ordinary != roots.front())) roots.push_back(*ordinary);
  }
  return roots;
}

std::string hub_repo_folder_name(std::string_view repo_id) {
  std::string name = "models--";
  for (char c : repo_id) {
    if (c == '/') {
      name += "--";
    } else {
      name += c;
    }
  }
  return name;
}

std::optional<std::string> read_hub_ref(const fs::path& ref_file) {
  std::ifstream in(ref_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  if (!is_hex(text)) return std::nullopt;
  return text;
}

bool is_safe_cache_path_part(std::string_view part) {
  if (part.empty() || part.front() == '/' || part.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= part.size()) {
    const std::size_t end = std::min(part.find('/', start), part.size());
    const std::string_view component = part.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> find_in_hub_cache(const HubCacheEnvironment& environment, std::string_view repo_id,
                                          std::string_view revision, std::string_view filename) {
  if (!is_safe_cache_path_part(repo_id) || !is_safe_cache_path_part(filename)) return std::nullopt;
  const auto roots = hub_cache_roots(environment);
  if (is_safe_cache_path_part(revision)) {
    if (auto found = search_revision(roots, repo_id, revision, filename)) return found;
  }
  if (revision == "main") return std::nullopt;
  return search_revision(roots, repo_id, "main", filename);
}

bool is_non_default_quant(std::string_view repo_id, std::string_view filename) {
  for (const auto& entry : catalog::catalog_entries()) {
    if (entry.source.repo_id != repo_id) continue;
    bool listed = false;
    for (const auto& file : entry.files) listed = listed || file.filename == filename;
    if (!listed) continue;
    return default_catalog_file(entry)->filename != filename;
  }
  return false;
}

}  // namespace quorvel::managers
