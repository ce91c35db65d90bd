#pragma once

// One file over HTTP into a partial file, resumed from the bytes already on disk, checked
// against what was asked and what is expected, then verified by its SHA-256 digest. The partial
// file is never renamed here; the caller renames or extracts it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "core/task.h"
#include "managers/model/download/download_events.h"
#include "managers/model/download/download_timings.h"
#include "net/http_client.h"

namespace quorvel::managers {

struct ResumableDownload {
  DownloadEvents events;
  std::string url;
  std::filesystem::path partial;
  core::CancellationToken token;
  std::optional<std::string> expected_sha256;
  std::optional<std::uint64_t> expected_size;
  DownloadTimings timings;
  net::HttpClient* client = nullptr;  // nullptr: the shared client
};

struct ResumableDownloadResult {
  std::optional<std::string> error;
  bool cancelled = false;  // the token was cancelled before the transfer ended

  bool ok() const { return !error; }
};

// Without an expected digest a partial file is not resumed (its bytes could not be checked
// against a changed server object): it is deleted and the file is fetched afresh.
core::Task<ResumableDownloadResult> download_file_resumable(ResumableDownload request);

}  // namespace quorvel::managers
