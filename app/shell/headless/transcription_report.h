#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::shell::headless {

// The outcome of a headless transcription. Times keep the clock's precision; they are printed as
// milliseconds with microsecond resolution, so a run under a millisecond still has a time and a
// real-time factor.
struct TranscriptionReport {
  std::string model;
  std::string requested_device;  // "index N" or "settings"
  std::optional<std::string> bound_backend;
  double audio_secs = 0.0;
  std::chrono::nanoseconds load_time{0};
  std::vector<std::chrono::nanoseconds> run_times;  // in run order, at least one
  std::string text;                                 // of the last run

  std::chrono::nanoseconds best_time() const;
  // Audio seconds per second of the best run; 0 when the best run took no measurable time.
  double real_time_factor() const;
};

// One compact JSON object and a line end; keys in the order audio_secs, best_ms, bound_backend,
// load_ms, model, requested_device, rtf, text, transcribe_ms.
std::string format_report_json(const TranscriptionReport& report);

// "model=… device=… backend=… audio=1.00s load=…ms best=…ms rtf=4.00x" and "text: …".
std::string format_report_text(const TranscriptionReport& report);

}  // namespace quorvel::shell::headless
