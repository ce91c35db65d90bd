#include "managers/transcription/run/worker_run_options.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvel::managers::transcription {

using engine_supervisor::RunOptions;
using engine_supervisor::RunTask;
using engine_supervisor::TimestampKind;
using engine_supervisor::WhisperRunOptions;

std::optional<std::string> whisper_initial_prompt(bool whisper_model, const std::vector<std::string>& custom_words) {
  if (!whisper_model || custom_words.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(custom_words, ", "));
}

RunOptions worker_run_options(const RunLanguageChoice& choice, std::optional<std::string> initial_prompt) {
  RunOptions options;
  options.task = choice.translate ? RunTask::Translate : RunTask::Transcribe;
  options.timestamps = TimestampKind::Auto;
  options.language = choice.language;
  options.target_language = choice.target_language;
  options.keep_special_tags = false;
  options.spec_k_drafts = -1;
  if (initial_prompt) {
    WhisperRunOptions whisper;
    whisper.initial_prompt = std::move(initial_prompt);
    options.family = whisper;
  }
  return options;
}

}  // namespace quorvel::managers::transcription
