#include "managers/model/download/archive_extraction.h"

#include <system_error>
#include <vector>

#include "managers/model/download/archive_unpack.h"
#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"
#include "managers/model/path_status.h"

namespace quorvel::managers {
namespace {

namespace fs = std::filesystem;

bool exists_itself(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void remove_tree_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);  // never follows links inside the tree
}

// Holds the id in `extracting_models` for the extraction's whole run.
class ExtractingMark {
 public:
  ExtractingMark(ExtractingModels& set, std::string id) : set_(set), id_(std::move(id)) {
    std::lock_guard lock(set_.mutex);
    set_.ids.insert(id_);
  }
  ~ExtractingMark() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    std::lock_guard lock(set_.mutex);
    set_.ids.erase(id_);
  }

 private:
  ExtractingModels& set_;
  std::string id_;
  bool released_ = false;
};

// The single real folder among the unpacked top-level entries; a link is never taken for one.
std::optional<fs::path> single_top_folder(const fs::path& folder, std::error_code& error) {
  std::vector<fs::path> folders;
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  for (const auto& entry : it) {
    std::error_code status_error;
    const auto status = entry.symlink_status(status_error);
    if (status_error) continue;
    if (fs::is_directory(status)) folders.push_back(entry.path());
  }
  if (folders.size() != 1) return std::nullopt;
  return folders.front();
}

// Puts `root` at `destination`; an older copy there is moved aside and restored if the rename fails.
std::error_code replace_destination(const fs::path& root, const fs::path& destination, const fs::path& aside) {
  std::error_code error;
  remove_tree_quietly(aside);
  const bool had_old = exists_itself(destination);
  if (had_old) {
    fs::rename(destination, aside, error);
    if (error) return error;
  }
  fs::rename(root, destination, error);
  if (error) {
    std::error_code ignored;
    if (had_old) fs::rename(aside, destination, ignored);
    return error;
  }
  if (had_old) remove_tree_quietly(aside);
  return {};
}

}  // namespace

std::optional<std::string> extract_model_archive(ModelManager& manager, const DownloadEvents& events,
                                                 const std::string& filename, const fs::path& archive) {
  const std::string& id = events.model_id();
  const fs::path models_dir = manager.models_dir();
  const fs::path temporary = models_dir / (filename + ".extracting");
  const fs::path destination = models_dir / filename;
  const fs::path aside = models_dir / ("." + filename + ".replaced");
  ExtractingMark mark(*manager.extracting_models(), id);
  events.extraction_started();
  kModelLog.info("Extracting archive for directory-based model: {}", id);

  auto fail = [&](std::string text) -> std::optional<std::string> {
    mark.release();
    events.extraction_failed(text);
    return text;
  };

  if (exists_itself(temporary)) remove_tree_quietly(temporary);
  std::error_code error;
  fs::create_directories(temporary, error);
  if (error) return fail(error.message());
  if (!path_exists(archive))
    return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());

  if (auto unpack_error = unpack_tar_gz(archive, temporary)) {
    const std::string text = "Failed to extract archive: " + *unpack_error;
    remove_tree_quietly(temporary);
    std::error_code ignored;
    fs::remove(archive, ignored);
    kModelLog.warn("Extraction failed for model {}: {}", id, text);
    return fail(text);
  }

  const auto single = single_top_folder(temporary, error);
  if (error) return fail(error.message());
  const fs::path root = single.value_or(temporary);
  if (auto replace_error = replace_destination(root, destination, aside)) return fail(replace_error.message());
  if (single) remove_tree_quietly(temporary);
  kModelLog.info("Successfully extracted archive for model: {}", id);
  mark.release();
  events.extraction_completed();
  std::error_code ignored;
  fs::remove(archive, ignored);
  return std::nullopt;
}

}  // namespace quorvel::managers
