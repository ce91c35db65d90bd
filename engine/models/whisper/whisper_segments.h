#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/model/session_results.h"
#include "core/text/tokenizer.h"

struct zelcor_session;

// Cutting a decoded window into timed segments, the seek rule and the run's texts.
namespace zelcor::whisper {

// The highest id of a text token, the same for every Whisper vocabulary.
inline constexpr int32_t kLastTextToken = 50256;

bool is_text_token(int32_t id, int32_t timestamp_begin, int32_t n_vocab);

struct WindowSplit {
  std::vector<SegmentResult> segments;
  std::vector<std::vector<int32_t>> slices;  // kept token slices, for the history
  int32_t advance = 0;                       // seek advance in mel frames
};

struct WindowPlace {
  int64_t offset_ms = 0;  // window start
  int32_t frames = 0;     // window length in mel frames (10 ms each)
  int64_t end_ms = -1;    // end of the real audio: segment times are clamped to it; -1 for none
};

WindowSplit split_window(std::span<const int32_t> tokens, const Tokenizer& tok, const WindowPlace& place,
                         bool want_segments, int32_t timestamp_begin, int32_t n_vocab);

// Whether the seek moves back into the window (an advance in [1, frames)): its open last segment is
// decoded again by the next window.
bool resumes_inside(const WindowSplit& split, int32_t frames);

// Narrows a window's tokens and text tokens to what enters the run's lists: everything when the
// window is consumed whole, only the kept slices when the seek moves back into it.
void keep_window_tokens(const WindowSplit& split, int32_t frames, int32_t timestamp_begin, int32_t n_vocab,
                        std::vector<int32_t>& tokens, std::vector<int32_t>& text);

// The trimmed text of the text tokens of tokens[from, to).
std::string segment_text(std::span<const int32_t> tokens, size_t from, size_t to, const Tokenizer& tok,
                         int32_t timestamp_begin, int32_t n_vocab);

// The tokens' text with "<|%.2f|>" at every timestamp, untrimmed.
std::string timestamp_text(std::span<const int32_t> tokens, const Tokenizer& tok, int32_t timestamp_begin);

// Space, tab, LF and CR removed from both ends.
std::string trim_spaces(std::string_view text);

// Fills the session's result at the end of a run: the full text of the text tokens, the raw text
// of all tokens, one zero-time segment without timestamps, the timestamp kind, valid.
void publish_whisper_result(zelcor_session& session, const Tokenizer& tok, std::span<const int32_t> text_tokens,
                            std::span<const int32_t> all_tokens, bool want_timestamps, int32_t timestamp_begin);

}  // namespace zelcor::whisper
