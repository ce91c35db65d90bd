#pragma once

// The bookkeeping of one running download: its token in `active_downloads` and the record's
// downloading mark. A guard that is dropped without complete() (an error, a cancellation, an
// early return) clears both; the two locks are never held together.
//
//   auto guard = DownloadGuard::begin(manager, id);   // nullopt: the id is already downloading
//   ... guard->token() ...
//   guard->complete();                                 // the download cleared its marks itself

#include <memory>
#include <optional>
#include <string>

#include "core/cancellation.h"

namespace quorvel::managers {

class ModelManager;

class DownloadGuard {
 public:
  // A second download of one id would write the same partial file: it is refused.
  static std::optional<DownloadGuard> begin(std::shared_ptr<ModelManager> manager, std::string id);

  DownloadGuard(DownloadGuard&& other) noexcept;
  DownloadGuard& operator=(DownloadGuard&&) = delete;
  ~DownloadGuard();

  const core::CancellationToken& token() const { return *token_; }
  // Removes the token (without cancelling it); the guard's release then does nothing.
  void complete();

 private:
  DownloadGuard(std::shared_ptr<ModelManager> manager, std::string id, std::shared_ptr<core::CancellationToken> token)
      : manager_(std::move(manager)), id_(std::move(id)), token_(std::move(token)) {}
  void remove_token() const;

  std::shared_ptr<ModelManager> manager_;
  std::string id_;
  std::shared_ptr<core::CancellationToken> token_;
  bool completed_ = false;
};

// The text of a refused second download.
std::string already_downloading_text(const std::string& id);

}  // namespace quorvel::managers
