#include "managers/model/download/download_events.h"

#include "events/event_emitters.h"

namespace quorvel::managers {

double download_percentage(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0.0;
  return static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
}

void DownloadEvents::progress(std::uint64_t downloaded, std::uint64_t total) const {
  events::emit_model_download_progress(app_, {model_id_, downloaded, total, download_percentage(downloaded, total)});
}

void DownloadEvents::verification_started() const { events::emit_model_verification_started(app_, model_id_); }
void DownloadEvents::verification_completed() const { events::emit_model_verification_completed(app_, model_id_); }
void DownloadEvents::extraction_started() const { events::emit_model_extraction_started(app_, model_id_); }
void DownloadEvents::extraction_completed() const { events::emit_model_extraction_completed(app_, model_id_); }
void DownloadEvents::extraction_failed(std::string_view error) const {
  events::emit_model_extraction_failed(app_, {model_id_, std::string(error)});
}
void DownloadEvents::download_complete() const { events::emit_model_download_complete(app_, model_id_); }
void DownloadEvents::download_failed(std::string_view error) const {
  events::emit_model_download_failed(app_, {model_id_, std::string(error)});
}

}  // namespace quorvel::managers
