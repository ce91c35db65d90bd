#include "models/moss/moss_transcript.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zelcor::moss {
namespace {

// Seconds beyond this cannot take another digit without leaving int64.
constexpr int64_t kMaxSecondsBeforeDigit = 922337203685477579;
// The largest marker time before rounding, so that rounding up stays in int64.
constexpr int64_t kMaxMarkerMs = 9223372036854775806;
constexpr int64_t kMaxSpeaker = std::numeric_limits<int32_t>::max();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The scanner's state: text before the first tag, the open turn and the finished ones.
class TurnScanner {
 public:
  explicit TurnScanner(std::string_view text) : text_(text) {}

  std::vector<MossTurn> scan(std::string& preamble) {
    size_t i = 0;
    while (i < text_.size()) i = text_[i] == '[' ? at_bracket(i) : append(i, i + 1);
    if (in_turn_) close_turn(-1);
    preamble = std::move(preamble_);
    return std::move(turns_);
  }

 private:
  // Handles the bracket at `i`; returns where scanning goes on.
  size_t at_bracket(size_t i) {
    int64_t t1 = 0, t2 = 0;
    int32_t speaker = 0;
    size_t after_t1 = 0, after_t2 = 0, after_tag = 0;
    if (parse_time_marker(text_, i, t1, after_t1)) {
      if (parse_speaker_tag(text_, after_t1, speaker, after_tag)) {
        if (in_turn_) close_turn(t1);
        open_turn(t1, speaker);
        return after_tag;
      }
      if (parse_time_marker(text_, after_t1, t2, after_t2) &&
          parse_speaker_tag(text_, after_t2, speaker, after_tag)) {
        if (!in_turn_) return append(i, after_t1);  // the second marker starts the turn
        close_turn(t1);
        open_turn(t2, speaker);
        return after_tag;
      }
      if (after_t1 == text_.size() && in_turn_) {
        close_turn(t1);
        return after_t1;
      }
      return append(i, after_t1);
    }
    if (parse_speaker_tag(text_, i, speaker, after_tag)) {
      if (in_turn_) close_turn(-1);
      open_turn(-1, speaker);
      return after_tag;
    }
    return append(i, i + 1);
  }

  size_t append(size_t begin, size_t end) {
    (in_turn_ ? turn_.text : preamble_).append(text_.substr(begin, end - begin));
    return end;
  }

  void open_turn(int64_t start_ms, int32_t speaker) {
    turn_ = MossTurn{start_ms, -1, speaker, {}};
    in_turn_ = true;
  }

  void close_turn(int64_t end_ms) {
    turn_.end_ms = end_ms;
    turns_.push_back(std::move(turn_));
    turn_ = MossTurn{};
    in_turn_ = false;
  }

  std::string_view text_;
  std::string preamble_;
  MossTurn turn_;
  bool in_turn_ = false;
  std::vector<MossTurn> turns_;
};

// Starts follow the turn before (its end, else its start); ends follow the turn after (its start,
// the audio's end for the last turn) and never come before their start.
void fill_turn_times(std::vector<MossTurn>& turns, int64_t audio_ms) {
  if (turns.front().start_ms < 0) turns.front().start_ms = 0;
  for (size_t k = 1; k < turns.size(); ++k) {
    MossTurn& t = turns[k];
    if (t.start_ms < 0) t.start_ms = turns[k - 1].end_ms >= 0 ? turns[k - 1].end_ms : turns[k - 1].start_ms;
    if (t.start_ms < 0) t.start_ms = 0;
  }
  for (size_t k = turns.size(); k-- > 0;) {
    MossTurn& t = turns[k];
    if (t.end_ms < 0) t.end_ms = k + 1 == turns.size() ? audio_ms : turns[k + 1].start_ms;
    if (t.end_ms < t.start_ms) t.end_ms = t.start_ms;
  }
}

void append_text(std::string& full_text, const std::string& part) {
  if (part.empty()) return;
  if (!full_text.empty()) full_text += ' ';
  full_text += part;
}

SegmentResult segment(std::string text, int64_t t0, int64_t t1, int32_t speaker) {
  SegmentResult s;
  s.text = std::move(text);
  s.t0_ms = t0;
  s.t1_ms = t1;
  s.speaker_id = speaker;
  return s;
}

template <typename Result>
void write_transcript(Result& r, const zelcor_run_params* params, const std::string& decoded,
                      int64_t audio_ms) {
  r.raw_text = decoded;
  if (parse_speaker_turns(decoded, audio_ms, r.segments, r.speaker_segments, r.full_text)) {
    apply_output_options(params, r.segments, r.speaker_segments);
    r.timestamp_kind = returned_timestamp_kind(params);
    return;
  }
  r.full_text = decoded;
  r.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  r.segments = {segment(decoded, 0, audio_ms, 0)};
  r.speaker_segments.clear();
}

}  // namespace

bool parse_time_marker(std::string_view text, size_t pos, int64_t& ms, size_t& end) {
  size_t i = pos;
  if (i >= text.size() || text[i] != '[') return false;
  ++i;
  if (i >= text.size() || !is_digit(text[i])) return false;
  int64_t seconds = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (seconds > kMaxSecondsBeforeDigit) return false;
    seconds = seconds * 10 + (text[i] - '0');
  }
  int64_t fraction_ms = 0, rounding = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i >= text.size() || !is_digit(text[i])) return false;
    size_t digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i, ++digits) {
      const int digit = text[i] - '0';
      if (digits < 3) fraction_ms = fraction_ms * 10 + digit;
      if (digits == 3 && digit >= 5) rounding = 1;
    }
    for (; digits < 3; ++digits) fraction_ms *= 10;  // "[1.5]" is 1500 ms
  }
  if (i >= text.size() || text[i] != ']') return false;
  if (seconds > (kMaxMarkerMs - fraction_ms) / 1000) return false;
  ms = seconds * 1000 + fraction_ms + rounding;
  end = i + 1;
  return true;
}

bool parse_speaker_tag(std::string_view text, size_t pos, int32_t& speaker, size_t& end) {
  if (pos + 1 >= text.size() || text[pos] != '[' || text[pos + 1] != 'S') return false;
  size_t i = pos + 2;
  if (i >= text.size() || !is_digit(text[i])) return false;
  int64_t n = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    n = n * 10 + (text[i] - '0');
    if (n > kMaxSpeaker) return false;
  }
  if (n == 0 || i >= text.size() || text[i] != ']') return false;
  speaker = static_cast<int32_t>(n);
  end = i + 1;
  return true;
}

std::string trim_whitespace(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool parse_speaker_turns(std::string_view text, int64_t audio_ms, std::vector<SegmentResult>& segments,
                         std::vector<SpeakerSegmentResult>& speaker_segments, std::string& full_text) {
  std::string preamble;
  std::vector<MossTurn> turns = TurnScanner(text).scan(preamble);
  segments.clear();
  speaker_segments.clear();
  full_text.clear();
  if (turns.empty()) return false;
  fill_turn_times(turns, audio_ms);
  if (std::string lead = trim_whitespace(preamble); !lead.empty()) {
    full_text = lead;
    segments.push_back(segment(std::move(lead), 0, turns.front().start_ms, 0));
  }
  for (const MossTurn& t : turns) {
    std::string said = trim_whitespace(t.text);
    append_text(full_text, said);
    segments.push_back(segment(std::move(said), t.start_ms, t.end_ms, t.speaker));
    speaker_segments.push_back({t.start_ms, t.end_ms, t.speaker, std::nanf("")});
  }
  return true;
}

void apply_output_options(const zelcor_run_params* params, std::vector<SegmentResult>& segments,
                          std::vector<SpeakerSegmentResult>& speaker_segments) {
  if (params == nullptr || params->diarize != ZELCOR_TOGGLE_ON) {
    speaker_segments.clear();
    for (SegmentResult& s : segments) s.speaker_id = 0;
  }
  if (params == nullptr || params->timestamps == ZELCOR_TIMESTAMPS_NONE) {
    for (SegmentResult& s : segments) s.t0_ms = s.t1_ms = 0;
    for (SpeakerSegmentResult& s : speaker_segments) s.t0_ms = s.t1_ms = 0;
  }
}

int32_t returned_timestamp_kind(const zelcor_run_params* params) {
  return params != nullptr && params->timestamps != ZELCOR_TIMESTAMPS_NONE ? ZELCOR_TIMESTAMPS_SEGMENT
                                                                           : ZELCOR_TIMESTAMPS_NONE;
}

void write_result(zelcor_session& session, const zelcor_run_params* params, const std::string& decoded,
                  int64_t audio_ms) {
  write_transcript(session, params, decoded, audio_ms);
}

void write_result(BatchItemResult& item, const zelcor_run_params* params, const std::string& decoded,
                  int64_t audio_ms) {
  write_transcript(item, params, decoded, audio_ms);
}

}  // namespace zelcor::moss
