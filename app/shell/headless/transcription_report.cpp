#include "shell/headless/transcription_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::shell::headless {

namespace json = core::json;

std::uint64_t whole_milliseconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::uint64_t TranscriptionReport::best_ms() const {
  return run_ms.empty() ? 0 : *std::min_element(run_ms.begin(), run_ms.end());
}

double TranscriptionReport::real_time_factor() const {
  const auto best = best_ms();
  if (best == 0) return 0.0;
  return audio_secs / (static_cast<double>(best) / 1000.0);
}

std::string format_report_json(const TranscriptionReport& report) {
  json::Json runs = json::Json::array();
  for (const auto time : report.run_ms) runs.push_back(time);
  json::Json object = json::Json::object();
  object["audio_secs"] = json::f64(report.audio_secs);
  object["best_ms"] = report.best_ms();
  object["bound_backend"] = report.bound_backend ? json::Json(*report.bound_backend) : json::Json(nullptr);
  object["load_ms"] = report.load_ms;
  object["model"] = report.model;
  object["requested_device"] = report.requested_device;
  object["rtf"] = json::f64(report.real_time_factor());
  object["text"] = report.text;
  object["transcribe_ms"] = std::move(runs);
  return json::write(object) + "\n";
}

std::string format_report_text(const TranscriptionReport& report) {
  return fmt::format("model={} device={} backend={} audio={:.2f}s load={}ms best={}ms rtf={:.2f}x\ntext: {}\n",
                     report.model, report.requested_device, report.bound_backend.value_or("?"),
                     report.audio_secs, report.load_ms, report.best_ms(), report.real_time_factor(),
                     report.text);
}

}  // namespace quorvel::shell::headless
