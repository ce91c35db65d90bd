#pragma once

// A finished dictation in the history: its transcript, its cleaned text and, when recordings are
// kept, its audio; a failed dictation with its audio and partial text, kept for a day so it can
// be retried; and the removal of those that expired.
//
//   save_history_entry(app, EntryRecording::Kept, samples, transcript, final_text, mode);
//   bool saved = save_failed_dictation(app, samples, partial_text);

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "core/app_handle.h"
#include "managers/history/history_manager.h"
#include "settings/enums.h"

namespace quorvel::orvana {

// How long the audio of a failed dictation is kept.
inline constexpr std::chrono::seconds kFailedRecordingLifetime{86400};

// The registered history manager, or null before start-up has created it.
std::shared_ptr<managers::history::HistoryManager> try_history_manager(const core::AppHandle& app);

// What a history entry keeps of its audio: nothing; a recording as the user keeps them; or a
// recording kept for a retry of a dictation that is incomplete or whose clean-up failed, which
// goes when failed dictations' recordings go (the entry and its text stay).
enum class EntryRecording { None, Kept, ForRetry };

// The history manager must be registered. The final text counts as post-processed only when its
// bytes differ from the transcript's; the prompt is the mode's name. A recording that cannot be
// written leaves the row without a file name; failures are logged, never thrown. A recording kept
// for a retry is followed by the removal of expired failed recordings. True when the entry was
// stored with its recording.
bool save_history_entry(const core::AppHandle& app, EntryRecording recording, std::span<const float> samples,
                        const std::string& transcript, const std::string& final_text, settings::CleanupMode mode);

// Writes the audio as "orvana-failed-<stamp>.wav" with a row holding the partial text, then
// removes expired failed recordings. False when the audio could not be written (no row then).
// The history manager must be registered.
bool save_failed_dictation(const core::AppHandle& app, std::span<const float> samples,
                           const std::string& partial_text);

// Removes failed-dictation recordings at least a day old, with their rows (only the file of an
// entry kept for a retry), and sends "history-updated" when it removed any. Does nothing before
// the history manager exists.
void purge_failed_dictation_recordings(const core::AppHandle& app);

}  // namespace quorvel::orvana
