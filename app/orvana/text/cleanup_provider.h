#pragma once

// The clean-up back end as the pipeline sees it: one asynchronous clean-up of a transcript, and
// whether a speculative clean-up may spend tokens now.

#include <string>
#include <vector>

#include "core/task_fwd.h"
#include "core/result.h"
#include "orvana/text/llm/llm_error.h"
#include "settings/enums.h"

namespace quorvel::orvana::text {

struct CleanupRequest {
  std::string text;
  std::vector<std::string> terms;
  settings::CleanupMode mode = settings::CleanupMode::Clear;
  bool operator==(const CleanupRequest&) const = default;
};

using CleanupResult = core::Result<std::string, llm::LlmError>;

class CleanupProvider {
 public:
  virtual ~CleanupProvider() = default;
  // The model's answer; dropping the task cancels the request.
  virtual core::Task<CleanupResult> clean(CleanupRequest request) = 0;
  virtual bool speculation_allowed() const = 0;
};

}  // namespace quorvel::orvana::text
