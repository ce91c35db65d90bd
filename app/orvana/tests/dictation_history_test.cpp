// Saving dictations in the history: rows, recordings, failed dictations and their expiry.

#include "orvana/history/dictation_history.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "audio/wav/read_wav_file.h"
#include "managers/history/tests/history_fixture.h"

namespace quorvel::orvana {
namespace {

using core::log::Level;
using managers::history::HistoryEntry;
using managers::history::testing::kNow;
using settings::CleanupMode;

constexpr const char* kStampedName = "orvana-20250105-200712.000.wav";
constexpr const char* kFailedName = "orvana-failed-20250105-200712.000.wav";
constexpr const char* kRetryName = "orvana-retry-20250105-200712.000.wav";

// What Python's own reader makes of a WAV file: "channels sample-bytes rate frames".
std::string python_wave_header(const std::filesystem::path& file) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())' '" + file.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "cannot run python3";
  std::string out;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

class DictationHistoryTest : public managers::history::testing::HistoryFixture {
 protected:
  void SetUp() override { app_.manage(make_manager()); }

  HistoryEntry newest() const {
    auto entries = app_.state<managers::history::HistoryManager>()->get_history_entries(std::nullopt, 1).entries;
    if (entries.empty()) throw std::runtime_error("no rows");
    return entries.front();
  }
  // The recordings folder can no longer hold files: a plain file stands in its place.
  void break_recordings_folder() const {
    std::filesystem::remove_all(recordings());
    std::ofstream(recordings()) << "not a folder";
  }
  std::size_t history_updated_events() const {
    app_.events().flush();
    return sink_->events_named("history-updated").size();
  }

  const std::vector<float> samples_ = {0.0f, 0.5f, -0.5f, 1.0f};
};

TEST_F(DictationHistoryTest, SavesTheDictationWithItsCleanedTextAndRecording) {
  const struct {
    const char* name;
    EntryRecording recording;
    bool with_samples;
    const char* transcript;
    const char* final_text;
    CleanupMode mode;
    const char* file_name;
    std::optional<std::string> post_processed;
    const char* prompt;
  } cases[] = {
      {"cleaned and kept", EntryRecording::Kept, true, "hello world", "Hello, world.", CleanupMode::Clear,
       kStampedName, "Hello, world.", "Clear"},
      {"recordings off", EntryRecording::None, true, "hello world", "Hello, world.", CleanupMode::Structured, "",
       "Hello, world.", "Structured"},
      {"kept for a retry", EntryRecording::ForRetry, true, "hello wor", "Hello wor", CleanupMode::Clear, kRetryName,
       "Hello wor", "Clear"},
      {"unchanged text", EntryRecording::Kept, false, "hello", "hello", CleanupMode::Raw, "", std::nullopt, "Raw"},
      // The same letters in another normal form are other bytes.
      {"other bytes", EntryRecording::None, false, "h\u00e9llo", "he\u0301llo", CleanupMode::Clear, "",
       "he\u0301llo", "Clear"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool kept = save_history_entry(app_, c.recording, c.with_samples ? samples_ : std::vector<float>{},
                                         c.transcript, c.final_text, c.mode);
    const HistoryEntry entry = newest();
    EXPECT_EQ(kept, *c.file_name != '\0');
    EXPECT_EQ(entry.file_name, c.file_name);
    EXPECT_EQ(entry.transcription_text, c.transcript);
    EXPECT_EQ(entry.post_processed_text, c.post_processed);
    EXPECT_EQ(entry.post_process_requested, c.post_processed.has_value());
    EXPECT_EQ(entry.post_process_prompt, c.prompt);
    EXPECT_EQ(entry.timestamp, kNow);
  }
  const auto audio = audio::read_wav_file(recordings() / kStampedName);
  ASSERT_TRUE(std::holds_alternative<std::vector<float>>(audio));
  const auto& read = std::get<std::vector<float>>(audio);
  ASSERT_EQ(read.size(), samples_.size());
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_NEAR(read[i], samples_[i], 1e-4) << i;
  EXPECT_EQ(std::filesystem::file_size(recordings() / kStampedName), 44u + 2 * samples_.size());
  EXPECT_EQ(python_wave_header(recordings() / kStampedName), "1 2 16000 4\n") << "channels, bytes, rate, frames";
  EXPECT_TRUE(std::holds_alternative<std::vector<float>>(audio::read_wav_file(recordings() / kRetryName)));
}

TEST_F(DictationHistoryTest, AnUnwritableRecordingLeavesTheRowWithoutAFile) {
  break_recordings_folder();
  EXPECT_FALSE(save_history_entry(app_, EntryRecording::Kept, samples_, "hello", "Hello.", CleanupMode::Clear));
  EXPECT_EQ(newest().file_name, "");
  EXPECT_EQ(newest().post_processed_text, "Hello.");
}

TEST_F(DictationHistoryTest, AHistoryThatCannotStoreTheRowIsLogged) {
  exec("DROP TABLE transcription_history");
  save_history_entry(app_, EntryRecording::None, {}, "hello", "hello", CleanupMode::Raw);
  const auto errors = log_messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Failed to save history entry: ", 0), 0u) << errors[0];
}

TEST_F(DictationHistoryTest, AFailedDictationKeepsItsAudioAndPartialText) {
  const std::int64_t expired = add_row("orvana-failed-20250104-200712.000.wav", kNow - 86400);
  write_recording("orvana-failed-20250104-200712.000.wav");

  EXPECT_TRUE(save_failed_dictation(app_, samples_, "partial words"));
  const HistoryEntry entry = newest();
  EXPECT_EQ(entry.file_name, kFailedName);
  EXPECT_EQ(entry.transcription_text, "partial words");
  EXPECT_FALSE(entry.post_process_requested);
  EXPECT_EQ(entry.post_processed_text, std::nullopt);
  EXPECT_EQ(entry.post_process_prompt, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<std::vector<float>>(audio::read_wav_file(recordings() / kFailedName)));

  // The save ends with a purge of the expired ones.
  EXPECT_FALSE(row_exists(expired));
  EXPECT_FALSE(recording_exists("orvana-failed-20250104-200712.000.wav"));
  EXPECT_EQ(history_updated_events(), 1u);
}

TEST_F(DictationHistoryTest, AFailedDictationWhoseAudioCannotBeWrittenLeavesNoRow) {
  break_recordings_folder();
  EXPECT_FALSE(save_failed_dictation(app_, samples_, "partial"));
  EXPECT_EQ(row_count(), 0);
  const auto errors = log_messages(Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Failed to save audio of failed dictation: ", 0), 0u) << errors[0];
}

TEST_F(DictationHistoryTest, ThePurgeRemovesFailedRecordingsOfADayOrMore) {
  const std::int64_t day_old = add_row("orvana-failed-a.wav", kNow - 86400);
  const std::int64_t younger = add_row("orvana-failed-b.wav", kNow - 86399);
  const std::int64_t kept = add_row("orvana-failed-c.wav", kNow - 90000, /*saved=*/true);
  const std::int64_t ordinary = add_row("orvana-d.wav", kNow - 90000);
  // A delivered dictation whose recording was kept for a retry keeps its text without it.
  const std::int64_t retried = add_row("orvana-retry-e.wav", kNow - 86400);
  write_recording("orvana-failed-a.wav");
  write_recording("orvana-retry-e.wav");
  write_recording("orvana-d.wav");

  purge_failed_dictation_recordings(app_);
  EXPECT_FALSE(row_exists(day_old));
  EXPECT_FALSE(recording_exists("orvana-failed-a.wav"));
  EXPECT_TRUE(row_exists(younger));
  EXPECT_TRUE(row_exists(kept));
  EXPECT_TRUE(row_exists(ordinary));
  EXPECT_TRUE(recording_exists("orvana-d.wav"));
  ASSERT_TRUE(row_exists(retried));
  const auto entry = app_.state<managers::history::HistoryManager>()->get_entry_by_id(retried);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->file_name, "");
  EXPECT_EQ(entry->transcription_text, "text");
  EXPECT_FALSE(recording_exists("orvana-retry-e.wav"));
  EXPECT_EQ(history_updated_events(), 1u);
  EXPECT_EQ(log_messages(Level::Info).back(), "Deleted 2 expired failed-dictation recording(s)");

  // Nothing left to remove: no event, no line.
  const auto lines = log_messages(Level::Info).size();
  purge_failed_dictation_recordings(app_);
  EXPECT_EQ(history_updated_events(), 1u);
  EXPECT_EQ(log_messages(Level::Info).size(), lines);
}

TEST(DictationHistoryWithoutManager, ThePurgeDoesNothingBeforeTheHistoryExists) {
  const auto app = core::AppHandle::create();
  EXPECT_EQ(try_history_manager(app), nullptr);
  purge_failed_dictation_recordings(app);
}

}  // namespace
}  // namespace quorvel::orvana
