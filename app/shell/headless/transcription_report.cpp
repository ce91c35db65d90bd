#include "shell/headless/transcription_report.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::shell::headless {
namespace {

namespace json = core::json;

// Milliseconds rounded to whole microseconds.
double milliseconds(std::chrono::nanoseconds time) {
  return std::round(static_cast<double>(time.count()) / 1e3) / 1e3;
}

}  // namespace

std::chrono::nanoseconds TranscriptionReport::best_time() const {
  return run_times.empty() ? std::chrono::nanoseconds{0}
                           : *std::min_element(run_times.begin(), run_times.end());
}

double TranscriptionReport::real_time_factor() const {
  const auto best = best_time();
  if (best.count() <= 0) return 0.0;
  return audio_secs / (static_cast<double>(best.count()) / 1e9);
}

std::string format_report_json(const TranscriptionReport& report) {
  json::Json runs = json::Json::array();
  for (const auto time : report.run_times) runs.push_back(json::f64(milliseconds(time)));
  json::Json object = json::Json::object();
  object["audio_secs"] = json::f64(report.audio_secs);
  object["best_ms"] = json::f64(milliseconds(report.best_time()));
  object["bound_backend"] = report.bound_backend ? json::Json(*report.bound_backend) : json::Json(nullptr);
  object["load_ms"] = json::f64(milliseconds(report.load_time));
  object["model"] = report.model;
  object["requested_device"] = report.requested_device;
  object["rtf"] = json::f64(report.real_time_factor());
  object["text"] = report.text;
  object["transcribe_ms"] = std::move(runs);
  return json::write(object) + "\n";
}

std::string format_report_text(const TranscriptionReport& report) {
  return fmt::format(
      "model={} device={} backend={} audio={:.2f}s load={:.3f}ms best={:.3f}ms rtf={:.2f}x\ntext: {}\n",
      report.model, report.requested_device, report.bound_backend.value_or("?"), report.audio_secs,
      milliseconds(report.load_time), milliseconds(report.best_time()), report.real_time_factor(),
      report.text);
}

}  // namespace quorvel::shell::headless
