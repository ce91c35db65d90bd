#include "models/parakeet/multitalker/speaker_results.h"

#include <algorithm>
#include <utility>

#include "core/model/session.h"

namespace zelcor::parakeet {
namespace {

void join(std::string& text, const std::string& part) {
  if (part.empty()) return;
  if (!text.empty()) text.push_back(' ');
  text += part;
}

int64_t selected_frame(std::span<const int32_t> selection, int64_t index) {
  const int64_t last = static_cast<int64_t>(selection.size()) - 1;
  return selection[static_cast<size_t>(std::min(index, last))];
}

template <typename Timed>
void map_times(Timed& item, std::span<const int32_t> selection, int64_t x) {
  const int64_t t1 = item.t1_ms < 2 ? 0 : item.t1_ms - 1;
  item.t0_ms = x * selected_frame(selection, std::max<int64_t>(item.t0_ms, 0) / x);
  item.t1_ms = x * (selected_frame(selection, t1 / x) + 1);
}

}  // namespace

SpeakerResult take_speaker_result(zelcor_session& session, int32_t speaker) {
  SpeakerResult r;
  r.speaker = speaker;
  r.tokens = std::move(session.tokens);
  r.words = std::move(session.words);
  r.segments = std::move(session.segments);
  r.text = std::move(session.full_text);
  r.raw_text = std::move(session.raw_text);
  session.clear_result();
  return r;
}

void map_selected_times(SpeakerResult& result, std::span<const int32_t> selection, int64_t frame_ms) {
  if (selection.empty() || frame_ms < 1) return;
  for (TokenResult& t : result.tokens) map_times(t, selection, frame_ms);
  for (WordResult& w : result.words) map_times(w, selection, frame_ms);
  for (SegmentResult& s : result.segments) map_times(s, selection, frame_ms);
}

void merge_speaker_results(zelcor_session& session, const std::vector<SpeakerResult>& results) {
  session.clear_result();
  std::vector<std::pair<const SpeakerResult*, size_t>> order;
  for (const SpeakerResult& r : results) {
    for (size_t i = 0; i < r.segments.size(); ++i) order.emplace_back(&r, i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first->segments[a.second].t0_ms < b.first->segments[b.second].t0_ms;
  });
  for (const auto& [r, index] : order) {
    const SegmentResult& seg = r->segments[index];
    const auto merged_segment = static_cast<int32_t>(session.segments.size());
    const auto tokens_before = static_cast<int32_t>(session.tokens.size());
    const auto words_before = static_cast<int32_t>(session.words.size());
    for (int32_t i = 0; i < seg.n_tokens; ++i) {
      const auto at = static_cast<size_t>(seg.first_token + i);
      if (at >= r->tokens.size()) break;
      TokenResult t = r->tokens[at];
      t.seg_index = merged_segment;
      t.word_index += words_before - seg.first_word;
      session.tokens.push_back(std::move(t));
    }
    for (int32_t i = 0; i < seg.n_words; ++i) {
      const auto at = static_cast<size_t>(seg.first_word + i);
      if (at >= r->words.size()) break;
      WordResult w = r->words[at];
      w.seg_index = merged_segment;
      w.first_token += tokens_before - seg.first_token;
      session.words.push_back(std::move(w));
    }
    SegmentResult s = seg;
    s.first_word = words_before;
    s.first_token = tokens_before;
    s.speaker_id = r->speaker + 1;
    session.segments.push_back(std::move(s));
    join(session.full_text, seg.text);
    if (index == 0) join(session.raw_text, r->raw_text);
  }
}

}  // namespace zelcor::parakeet
