#pragma once

// Token times, words and sentence segments of one recognised utterance.

#include <span>
#include <string>
#include <vector>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

struct TimedToken {
  std::string text;
  float start = 0;
  float end = 0;
  // The text is empty once Unicode white space is trimmed.
  bool blank = false;
};

struct TimedWord {
  std::string text;
  std::vector<TimedToken> tokens;
  float start = 0;
  float end = 0;
};

// One record per token that has a time; each ends where the next starts, the last 0.05 s after
// its start.
std::vector<TimedToken> timed_tokens(std::span<const std::string> tokens, std::span<const float> timestamps);

// `run` must not be empty.
TimedWord build_timed_word(std::span<const TimedToken> run);

// A token beginning with a space (or "▁") opens a word; blank tokens belong to none; words whose
// text is empty are dropped.
std::vector<TimedWord> group_words(std::span<const TimedToken> tokens);

// A segment ends after a word holding ".", "!" or "?" and after the last word; segments whose
// text is blank are dropped.
std::vector<TranscriptionSegment> sentence_segments(std::span<const TimedWord> words);

}  // namespace quorvel::onnx
