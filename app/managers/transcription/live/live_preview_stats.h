#pragma once

// The figures of one live stream, shared by its worker (blocks fed, the final figures) and its
// text emitter on the supervisor thread (every update).

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/clock.h"

namespace quorvel::managers::transcription {

struct LivePreviewStats {
  std::chrono::nanoseconds compute_time{0};
  core::Clock::time_point last_perf_log{};
  std::uint64_t blocks_fed = 0;
  std::uint64_t updates_emitted = 0;
  std::uint64_t samples_fed = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t audio_committed_ms = 0;
  std::int64_t buffered_ms = 0;
  std::uint32_t revision = 0;

  double streamed_seconds() const { return static_cast<double>(samples_fed) / 16000.0; }
  double compute_seconds() const { return std::chrono::duration<double>(compute_time).count(); }
  // Streamed seconds per compute second; 0 without compute time.
  double real_time_factor() const {
    return compute_seconds() > 0.0 ? streamed_seconds() / compute_seconds() : 0.0;
  }
};

struct SharedLivePreviewStats {
  std::mutex mutex;
  LivePreviewStats stats;
};

}  // namespace quorvel::managers::transcription
