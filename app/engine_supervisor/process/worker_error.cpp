#include "engine_supervisor/process/worker_error.h"

#include "core/debug_text.h"

namespace quorvel::engine_supervisor {

std::string WorkerError::text() const {
  switch (kind) {
    case Kind::Spawn: return "failed to start transcription worker: " + detail;
    case Kind::Failed: return detail;
    case Kind::Crashed: return "transcription worker crashed (" + detail + ")";
    case Kind::TimedOut: return "transcription worker did not respond within " + core::format_duration(timeout);
    case Kind::Cancelled: return "cancelled";
  }
  return detail;
}

}  // namespace quorvel::engine_supervisor
