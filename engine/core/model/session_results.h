#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The result elements a session keeps after a run; each element owns its text.
namespace zelcor {

struct TokenResult {
  int32_t id = 0;
  float p = 0.0f;
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t seg_index = 0;
  int32_t word_index = 0;
  std::string text;
};

struct WordResult {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t first_token = 0;
  int32_t n_tokens = 0;
  int32_t seg_index = 0;
  std::string text;
};

struct SegmentResult {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t first_word = 0;
  int32_t n_words = 0;
  int32_t first_token = 0;
  int32_t n_tokens = 0;
  std::string text;
  int32_t speaker_id = 0;
};

struct SpeakerSegmentResult {
  int64_t t0_ms = 0;
  int64_t t1_ms = 0;
  int32_t speaker_id = 0;
  float p = 0.0f;
};

// One utterance's snapshot of the session result in a batched run.
struct BatchItemResult {
  std::vector<TokenResult> tokens;
  std::vector<WordResult> words;
  std::vector<SegmentResult> segments;
  std::vector<SpeakerSegmentResult> speaker_segments;
  std::string full_text;
  std::string raw_text;
  std::string language;
  int32_t timestamp_kind = 0;
  bool has_result = false;
  int32_t status = 0;
  int64_t mel_us = 0;
  int64_t encode_us = 0;
  int64_t decode_us = 0;
};

}  // namespace zelcor
