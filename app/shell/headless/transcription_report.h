#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::shell::headless {

// The outcome of a headless transcription. Times are whole milliseconds, truncated, as scripts
// parse them; the real-time factor comes from those whole milliseconds too.
struct TranscriptionReport {
  std::string model;
  std::string requested_device;  // "index N" or "settings"
  std::optional<std::string> bound_backend;
  double audio_secs = 0.0;
  std::uint64_t load_ms = 0;
  std::vector<std::uint64_t> run_ms;  // in run order, at least one
  std::string text;                   // of the last run

  std::uint64_t best_ms() const;
  // Audio seconds per second of the best run; 0 when the best run took under a millisecond.
  double real_time_factor() const;
};

// Whole milliseconds of an elapsed time, truncated; 0 when the clock made no forward progress.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed);

// One compact JSON object and a line end; keys in the order audio_secs, best_ms, bound_backend,
// load_ms, model, requested_device, rtf, text, transcribe_ms.
std::string format_report_json(const TranscriptionReport& report);

// "model=… device=… backend=… audio=1.00s load=…ms best=…ms rtf=4.00x" and "text: …".
std::string format_report_text(const TranscriptionReport& report);

}  // namespace quorvel::shell::headless
