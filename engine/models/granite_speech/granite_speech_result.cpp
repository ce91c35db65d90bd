#include "models/granite_speech/granite_speech_result.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/model/model.h"
#include "core/model/session.h"
#include "models/granite_speech/granite_speech_prompt.h"

namespace zelcor::granite {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The value of a "[T:" tag at `i` and the index past it; false when none starts there.
bool read_time_tag(const std::string& text, size_t i, int64_t& value, size_t& end) {
  if (text.compare(i, 3, "[T:") != 0) return false;
  size_t j = i + 3;
  while (j < text.size() && is_space(text[j])) ++j;
  if (j >= text.size() || !is_digit(text[j])) return false;
  int64_t v = 0;
  for (; j < text.size() && is_digit(text[j]); ++j) {
    v = v * 10 + (text[j] - '0');
    if (v > kMaxTagValue) return false;
  }
  while (j < text.size() && is_space(text[j])) ++j;
  if (j >= text.size() || text[j] != ']') return false;
  value = v;
  end = j + 1;
  return true;
}

// The speaker of a "[Speaker n]" tag at `i` and the index past it and its ": "; false when none.
bool read_speaker_tag(const std::string& text, size_t i, int32_t& speaker, size_t& end) {
  if (text.compare(i, 9, "[Speaker ") != 0) return false;
  size_t j = i + 9;
  if (j >= text.size() || !is_digit(text[j])) return false;
  int64_t v = 0;
  for (; j < text.size() && is_digit(text[j]) && v * 10 + (text[j] - '0') <= kMaxTagValue; ++j)
    v = v * 10 + (text[j] - '0');
  if (j >= text.size() || text[j] != ']' || v < 1) return false;
  ++j;
  if (j < text.size() && text[j] == ':') ++j;
  if (j < text.size() && text[j] == ' ') ++j;
  speaker = static_cast<int32_t>(v);
  end = j;
  return true;
}

bool wants_word_times(const zelcor_model& model, const zelcor_run_params* params) {
  return params != nullptr && model.caps.max_timestamp_kind == ZELCOR_TIMESTAMPS_WORD &&
         params->task == ZELCOR_TASK_TRANSCRIBE && params->timestamps == ZELCOR_TIMESTAMPS_WORD;
}

}  // namespace

std::string parse_word_timestamps(const std::string& text, int64_t audio_ms, std::vector<WordResult>& words,
                                  std::vector<SegmentResult>& segments) {
  const size_t first = words.size();
  std::string pending;
  int64_t previous_end = 0, previous_value = 0, wraps = 0;
  bool tagged = false;
  auto add_word = [&](int64_t t1) {
    const std::string word = trimmed(pending);
    if (!word.empty() && word != "_") {
      WordResult w;
      w.t0_ms = previous_end;
      w.t1_ms = t1;
      w.text = word;
      words.push_back(std::move(w));
    }
    pending.clear();
  };
  for (size_t i = 0; i < text.size();) {
    int64_t v = 0;
    size_t end = 0;
    if (!read_time_tag(text, i, v, end)) {
      pending += text[i++];
      continue;
    }
    if (tagged && v < previous_value) ++wraps;
    const int64_t t = v * 10 + wraps * 10000;
    add_word(t);
    previous_end = t;
    previous_value = v;
    tagged = true;
    i = end;
  }
  // Without any tag the text carries no times: the caller falls back to the plain segment.
  if (tagged) add_word(std::max(previous_end, audio_ms));
  std::string joined;
  for (size_t w = first; w < words.size(); ++w) joined += (w > first ? " " : "") + words[w].text;
  if (words.size() > first) {
    SegmentResult s;
    s.text = joined;
    s.t0_ms = words[first].t0_ms;
    s.t1_ms = words.back().t1_ms;
    s.n_words = static_cast<int32_t>(words.size() - first);
    segments.push_back(std::move(s));
  }
  return joined;
}

bool parse_speaker_turns(const std::string& text, std::vector<SegmentResult>& segments,
                         std::vector<SpeakerSegmentResult>& speaker_segments, std::string& full_text) {
  struct Turn {
    int32_t speaker = 0;
    std::string text;
  };
  std::vector<Turn> turns(1);
  bool found = false;
  for (size_t i = 0; i < text.size();) {
    int32_t speaker = 0;
    size_t end = 0;
    if (read_speaker_tag(text, i, speaker, end)) {
      found = true;
      turns.push_back({speaker, {}});
      i = end;
    } else {
      turns.back().text += text[i++];
    }
  }
  if (!found) return false;
  segments.clear();
  speaker_segments.clear();
  full_text.clear();
  for (const Turn& turn : turns) {
    const std::string t = trimmed(turn.text);
    if (turn.speaker != 0 || !t.empty()) {
      SegmentResult s;
      s.text = t;
      s.speaker_id = turn.speaker;
      segments.push_back(std::move(s));
      if (!t.empty()) full_text += (full_text.empty() ? "" : " ") + t;
    }
    if (turn.speaker > 0)
      speaker_segments.push_back({0, 0, turn.speaker, std::numeric_limits<float>::quiet_NaN()});
  }
  return true;
}

GraniteTranscript assemble_transcript(const zelcor_model& model, const zelcor_run_params* params,
                                      const std::string& text, int64_t audio_ms) {
  GraniteTranscript r;
  r.raw_text = text;
  if (wants_word_times(model, params)) {
    r.full_text = parse_word_timestamps(text, audio_ms, r.words, r.segments);
    if (!r.words.empty()) {
      r.timestamp_kind = ZELCOR_TIMESTAMPS_WORD;
      return r;
    }
  }
  if (diarization_requested(&model, params) &&
      parse_speaker_turns(text, r.segments, r.speaker_segments, r.full_text))
    return r;
  r.full_text = text;
  r.segments.clear();
  SegmentResult s;
  s.text = text;
  s.t1_ms = audio_ms;
  r.segments.push_back(std::move(s));
  return r;
}

void write_result(const GraniteTranscript& t, zelcor_session& session) {
  session.full_text = t.full_text;
  session.raw_text = t.raw_text;
  session.words = t.words;
  session.segments = t.segments;
  session.speaker_segments = t.speaker_segments;
  session.timestamp_kind = t.timestamp_kind;
}

void write_batch_item(const GraniteTranscript& t, BatchItemResult& item) {
  item.full_text = t.full_text;
  item.raw_text = t.raw_text;
  item.words = t.words;
  item.segments = t.segments;
  item.speaker_segments = t.speaker_segments;
  item.timestamp_kind = t.timestamp_kind;
}

}  // namespace zelcor::granite
