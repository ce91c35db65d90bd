#include "managers/model/download/model_download.h"

#include <system_error>
#include <variant>

#include "core/runtime.h"
#include "managers/model/download/archive_extraction.h"
#include "managers/model/download/download_events.h"
#include "managers/model/download/download_guard.h"
#include "managers/model/download/hub_download.h"
#include "managers/model/download/resumable_download.h"
#include "managers/model/model_log.h"
#include "managers/model/model_manager.h"
#include "managers/model/path_status.h"

namespace quorvel::managers {
namespace {

namespace fs = std::filesystem;

core::Task<std::optional<std::string>> download_from_url(std::shared_ptr<ModelManager> manager,
                                                         catalog::ModelInfo model, catalog::UrlSource source) {
  const fs::path final_path = manager->models_dir() / model.filename;
  const fs::path partial = manager->models_dir() / (model.filename + ".partial");
  DownloadEvents events(manager->app(), model.id);
  if (path_exists(final_path)) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    manager->cleanup_interrupted_extractions();
    events.download_complete();
    co_return std::nullopt;
  }
  auto guard = DownloadGuard::begin(manager, model.id);
  if (!guard) co_return already_downloading_text(model.id);

  ResumableDownload request{events,     source.url,    partial, guard->token(), source.sha256, std::nullopt,
                            manager->download_timings()};
  auto transfer = download_file_resumable(std::move(request));
  ResumableDownloadResult result = co_await std::move(transfer);
  if (result.error) co_return result.error;
  if (result.cancelled) {
    kModelLog.info("Download cancelled for: {}", model.id);
    co_return std::nullopt;
  }
  if (model.is_directory) {
    if (auto error = extract_model_archive(*manager, events, model.filename, partial)) co_return error;
  } else {
    std::error_code error;
    fs::rename(partial, final_path, error);
    if (error) co_return error.message();
  }
  guard->complete();
  manager->mark_downloaded(model.id);
  events.download_complete();
  kModelLog.info("Successfully downloaded model {} to {}", model.id, final_path.string());
  co_return std::nullopt;
}

}  // namespace

core::Task<std::optional<std::string>> run_model_download(std::shared_ptr<ModelManager> manager, std::string id) {
  const auto model = manager->get_model_info(id);
  if (!model) co_return "Model not found: " + id;
  if (std::holds_alternative<catalog::LocalSource>(model->source)) co_return std::string("No download source for model");
  if (const auto* hub = std::get_if<catalog::HuggingFaceSource>(&model->source)) {
    auto pending = download_from_hub(manager, *model, *hub);
    auto result = co_await std::move(pending);
    co_return result;
  }
  auto pending = download_from_url(manager, *model, std::get<catalog::UrlSource>(model->source));
  auto result = co_await std::move(pending);
  co_return result;
}

core::Task<std::optional<std::string>> download_model(std::shared_ptr<ModelManager> manager, std::string id) {
  auto pending = run_model_download(manager, id);
  auto error = co_await std::move(pending);
  // A second request for a running download is refused without the failed event: the pages
  // would take it for the running download's end and drop its progress.
  if (error && *error != already_downloading_text(id)) {
    kModelCommandsLog.error("Model download failed for {}: {}", id, *error);
    DownloadEvents(manager->app(), id).download_failed(*error);
  }
  co_return error;
}

}  // namespace quorvel::managers
