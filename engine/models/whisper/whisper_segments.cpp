#include "models/whisper/whisper_segments.h"

#include <algorithm>
#include <cstdio>

#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor::whisper {
namespace {

constexpr int64_t kStepMs = 20;

std::string decode(const Tokenizer& tok, const std::vector<int32_t>& ids) {
  return tok.decode(ids.data(), static_cast<int64_t>(ids.size()));
}

}  // namespace

bool is_text_token(int32_t id, int32_t timestamp_begin, int32_t n_vocab) {
  return id <= kLastTextToken && !(id >= timestamp_begin && id < n_vocab);
}

std::string trim_spaces(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t from = 0, to = text.size();
  while (from < to && space(text[from])) ++from;
  while (to > from && space(text[to - 1])) --to;
  return std::string(text.substr(from, to - from));
}

std::string segment_text(std::span<const int32_t> tokens, size_t from, size_t to, const Tokenizer& tok,
                         int32_t timestamp_begin, int32_t n_vocab) {
  std::vector<int32_t> text;
  for (size_t i = from; i < to && i < tokens.size(); ++i)
    if (is_text_token(tokens[i], timestamp_begin, n_vocab)) text.push_back(tokens[i]);
  return text.empty() ? std::string() : trim_spaces(decode(tok, text));
}

WindowSplit split_window(std::span<const int32_t> T, const Tokenizer& tok, const WindowPlace& place,
                         bool want_segments, int32_t timestamp_begin, int32_t n_vocab) {
  WindowSplit out;
  out.advance = place.frames;
  const size_t n = T.size();
  const auto ts = [&](size_t i) { return T[i] >= timestamp_begin && T[i] < n_vocab; };
  const auto at = [&](int64_t ms) { return place.end_ms >= 0 ? std::min(ms, place.end_ms) : ms; };
  auto add_segment = [&](int64_t t0, int64_t t1, std::string text) {
    if (text.empty()) return;
    SegmentResult s;
    s.t0_ms = at(t0);
    s.t1_ms = at(t1);
    s.text = std::move(text);
    out.segments.push_back(std::move(s));
  };
  const bool single_ending = n >= 2 && !ts(n - 2) && ts(n - 1);
  std::vector<size_t> bounds;
  for (size_t i = 0; i + 1 < n; ++i)
    if (ts(i) && ts(i + 1)) bounds.push_back(i + 1);

  if (bounds.empty()) {
    if (want_segments && n > 0) {
      int64_t steps = place.frames / 2;
      for (size_t i = n; i-- > 0;) {
        if (ts(i) && T[i] != timestamp_begin) {
          steps = T[i] - timestamp_begin;
          break;
        }
      }
      add_segment(place.offset_ms, place.offset_ms + steps * kStepMs,
                  segment_text(T, 0, n, tok, timestamp_begin, n_vocab));
    }
    if (n > 0) out.slices.emplace_back(T.begin(), T.end());
    return out;
  }

  if (single_ending) {
    bounds.push_back(n);
  } else {
    ++bounds.back();
  }
  size_t from = 0;
  for (size_t k = 0; k < bounds.size(); ++k) {
    const size_t f = from, g = bounds[k];
    from = g;
    if (f >= g) continue;
    const bool last = k + 1 == bounds.size();
    const size_t e = (last && !single_ending) ? g - 2 : g - 1;
    if (e < f || e >= n || !ts(f) || !ts(e)) continue;
    if (want_segments) {
      const int64_t t0 = place.offset_ms + (T[f] - timestamp_begin) * kStepMs;
      const int64_t t1 = T[e] < T[f] ? t0 : place.offset_ms + (T[e] - timestamp_begin) * kStepMs;
      add_segment(t0, t1, segment_text(T, f, g, tok, timestamp_begin, n_vocab));
    }
    out.slices.emplace_back(T.begin() + static_cast<std::ptrdiff_t>(f), T.begin() + static_cast<std::ptrdiff_t>(g));
  }
  if (!single_ending) {
    const size_t g = bounds.back();
    if (g > 1 && g - 2 < n && ts(g - 2)) out.advance = (T[g - 2] - timestamp_begin) * 2;
  }
  return out;
}

bool resumes_inside(const WindowSplit& split, int32_t frames) { return split.advance >= 1 && split.advance < frames; }

void keep_window_tokens(const WindowSplit& split, int32_t frames, int32_t timestamp_begin, int32_t n_vocab,
                        std::vector<int32_t>& tokens, std::vector<int32_t>& text) {
  if (!resumes_inside(split, frames)) return;
  tokens.clear();
  text.clear();
  for (const std::vector<int32_t>& slice : split.slices) {
    tokens.insert(tokens.end(), slice.begin(), slice.end());
    for (int32_t id : slice)
      if (is_text_token(id, timestamp_begin, n_vocab)) text.push_back(id);
  }
}

std::string timestamp_text(std::span<const int32_t> tokens, const Tokenizer& tok, int32_t timestamp_begin) {
  std::string out;
  std::vector<int32_t> pending;
  char mark[32];
  for (int32_t id : tokens) {
    if (id < timestamp_begin) {
      pending.push_back(id);
      continue;
    }
    out += decode(tok, pending);
    pending.clear();
    std::snprintf(mark, sizeof(mark), "<|%.2f|>", (id - timestamp_begin) * 0.02);
    out += mark;
  }
  return out + decode(tok, pending);
}

void publish_whisper_result(zelcor_session& session, const Tokenizer& tok, std::span<const int32_t> text_tokens,
                            std::span<const int32_t> all_tokens, bool want_timestamps, int32_t timestamp_begin) {
  session.full_text = trim_spaces(tok.decode(text_tokens.data(), static_cast<int64_t>(text_tokens.size())));
  if (!want_timestamps) {
    SegmentResult s;
    s.text = session.full_text;
    session.segments.push_back(std::move(s));
  }
  session.raw_text = timestamp_text(all_tokens, tok, timestamp_begin);
  session.timestamp_kind = want_timestamps ? ZELCOR_TIMESTAMPS_SEGMENT : ZELCOR_TIMESTAMPS_NONE;
  session.has_result = true;
}

}  // namespace zelcor::whisper
