#include "orvana/history/dictation_history.h"

#include <exception>
#include <optional>

#include "audio/wav/save_wav_file.h"
#include "core/clock.h"
#include "events/event_emitters.h"
#include "managers/history/recording_file_name.h"
#include "orvana/orvana_log.h"

namespace quorvel::orvana {
namespace {

using managers::history::HistoryManager;

}  // namespace

std::shared_ptr<HistoryManager> try_history_manager(const core::AppHandle& app) {
  return app.try_state<HistoryManager>();
}

bool save_history_entry(const core::AppHandle& app, EntryRecording recording, std::span<const float> samples,
                        const std::string& transcript, const std::string& final_text, settings::CleanupMode mode) {
  const auto history = app.state<HistoryManager>();
  std::string file_name;
  if (!samples.empty() && recording != EntryRecording::None) {
    const auto now = app.clock().system_now();
    std::string name = recording == EntryRecording::ForRetry ? managers::history::retry_recording_file_name(now)
                                                             : managers::history::recording_file_name(now);
    if (!audio::save_wav_file(history->recordings_dir() / name, samples)) file_name = std::move(name);
  }
  std::optional<std::string> post_processed;
  if (final_text != transcript) post_processed = final_text;
  bool stored = false;
  try {
    history->insert_entry(file_name, transcript, post_processed.has_value(), post_processed,
                          std::string(settings::enum_debug_name(mode)));
    stored = true;
  } catch (const std::exception& e) {
    kOrvanaLog.error("Failed to save history entry: {}", e.what());
  }
  if (recording == EntryRecording::ForRetry) purge_failed_dictation_recordings(app);
  return stored && !file_name.empty();
}

bool save_failed_dictation(const core::AppHandle& app, std::span<const float> samples,
                           const std::string& partial_text) {
  const auto history = app.state<HistoryManager>();
  const std::string file_name = managers::history::failed_recording_file_name(app.clock().system_now());
  if (auto error = audio::save_wav_file(history->recordings_dir() / file_name, samples)) {
    kOrvanaLog.error("Failed to save audio of failed dictation: {}", error->message);
    return false;
  }
  try {
    history->insert_entry(file_name, partial_text, false, std::nullopt, std::nullopt);
  } catch (const std::exception& e) {
    kOrvanaLog.error("Failed to record failed dictation in history: {}", e.what());
  }
  purge_failed_dictation_recordings(app);
  return true;
}

void purge_failed_dictation_recordings(const core::AppHandle& app) {
  const auto history = try_history_manager(app);
  if (!history) return;
  std::uint64_t removed = 0;
  try {
    removed = history->cleanup_failed_recordings(kFailedRecordingLifetime.count());
  } catch (const std::exception& e) {
    kOrvanaLog.warn("Could not clean up failed-dictation recordings: {}", e.what());
    return;
  }
  if (removed == 0) return;
  kOrvanaLog.info("Deleted {} expired failed-dictation recording(s)", removed);
  events::emit_history_updated(app);
}

}  // namespace quorvel::orvana
