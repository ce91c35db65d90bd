#pragma once

// The events through which the web UI follows one model's download: progress records, the two
// verification events and the extraction events. A refused emit is ignored.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_handle.h"

namespace quorvel::managers {

// downloaded / total * 100, or 0 when the total is unknown (0).
double download_percentage(std::uint64_t downloaded, std::uint64_t total);

class DownloadEvents {
 public:
  DownloadEvents(core::AppHandle app, std::string model_id) : app_(std::move(app)), model_id_(std::move(model_id)) {}

  const std::string& model_id() const { return model_id_; }
  const core::AppHandle& app() const { return app_; }

  void progress(std::uint64_t downloaded, std::uint64_t total) const;
  void verification_started() const;
  void verification_completed() const;
  void extraction_started() const;
  void extraction_completed() const;
  void extraction_failed(std::string_view error) const;
  void download_complete() const;
  void download_failed(std::string_view error) const;

 private:
  core::AppHandle app_;
  std::string model_id_;
};

}  // namespace quorvel::managers
