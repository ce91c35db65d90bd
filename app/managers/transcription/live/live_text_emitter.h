#pragma once

// The stream-update callback of a live preview: keeps the stream's figures, converts the live
// text between Chinese scripts when asked, emits "stream-text-event" for the overlay and writes
// a perf line at the debug level at most every 5 seconds. Runs on the supervisor thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "engine_supervisor/supervisor/supervisor_command.h"
#include "managers/transcription/live/live_preview_stats.h"
#include "managers/transcription/live/script_form.h"
#include "managers/transcription/text/text_language_detection.h"
#include "settings/enums.h"

namespace quorvel::managers::transcription {

inline constexpr std::string_view kStreamTextEvent = "stream-text-event";

// Emits "stream-text-event" {committed, tentative} to every window; a failed emit is dropped.
void emit_stream_text_event(const core::AppHandle& app, std::string_view committed, std::string_view tentative);

struct LiveTextEmitterConfig {
  std::vector<std::string> model_languages;
  settings::ChineseScript chinese_script = settings::ChineseScript::AsTranscribed;
  ScriptForm script_form = ScriptForm::Undecided;
  // Decide the form from the text while it is Undecided.
  bool detect_script_from_text = false;
};

class LiveTextEmitter {
 public:
  LiveTextEmitter(core::AppHandle app, std::shared_ptr<SharedLivePreviewStats> stats, LiveTextEmitterConfig config,
                  const TextLanguageDetector& detector = default_text_language_detector());

  void on_update(const engine_supervisor::StreamEvent& event);

  ScriptForm script_form() const { return config_.script_form; }

 private:
  void decide_script_form(const std::string& committed, const std::string& tentative);
  void log_perf(LivePreviewStats& stats);

  core::AppHandle app_;
  std::shared_ptr<SharedLivePreviewStats> stats_;
  LiveTextEmitterConfig config_;
  const TextLanguageDetector* detector_;
};

}  // namespace quorvel::managers::transcription
