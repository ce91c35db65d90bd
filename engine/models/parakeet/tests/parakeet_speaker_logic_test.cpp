// The speaker logic of multitalker recognition on probability matrices the tests write: active
// speakers, backgrounds, the gathered frames and their times, the masked features, the speaker
// masks, the merge and the switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/model/session.h"
#include "models/parakeet/multitalker/multitalker_switches.h"
#include "models/parakeet/multitalker/speaker_activity.h"
#include "models/parakeet/multitalker/speaker_inputs.h"
#include "models/parakeet/multitalker/speaker_results.h"
#include "models/parakeet/parakeet_result.h"
#include "models/sortformer/stream/multitalker_switch.h"

namespace zelcor::parakeet {
namespace {

// A matrix of `frames` rows of `speakers`, each speaker talking (0.9) in its listed frame ranges.
struct Talk {
  int32_t speaker, from, to;
};
std::vector<float> talk_matrix(int32_t frames, int32_t speakers, const std::vector<Talk>& talks) {
  std::vector<float> m(static_cast<size_t>(frames) * static_cast<size_t>(speakers), 0.1f);
  for (const Talk& t : talks) {
    for (int32_t f = t.from; f < t.to; ++f) m[static_cast<size_t>(f) * speakers + t.speaker] = 0.9f;
  }
  return m;
}

std::vector<int32_t> frame_range(int32_t from, int32_t to) {
  std::vector<int32_t> r;
  for (int32_t f = from; f < to; ++f) r.push_back(f);
  return r;
}

TEST(MultitalkerSpeakers, ActiveSpeakersAndTheirBackgrounds) {
  // Speaker 1 never exceeds 0.5 (exactly 0.5 is silence); 0 and 2 overlap in frame 3.
  std::vector<float> m = talk_matrix(6, 3, {{0, 0, 4}, {2, 3, 6}});
  m[1 * 3 + 1] = 0.5f;
  const SpeakerProbabilities p{m, 6, 3};
  EXPECT_EQ(active_speakers(p), (std::vector<int32_t>{0, 2}));
  const std::vector<int32_t> active = {0, 2};
  EXPECT_EQ(speaker_column(p, 2), (std::vector<float>{0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f}));
  EXPECT_EQ(speaker_background(p, active, 0), (std::vector<float>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(speaker_background(p, active, 2), (std::vector<float>{1, 1, 1, 1, 0, 0}));
  EXPECT_TRUE(active_speakers({talk_matrix(5, 2, {}), 5, 2}).empty());
}

// The compatibility background takes the first n columns by position: with active speakers 1 and
// 3 talking in the chunk (n = 2), columns 0 and 1 count, so speaker 3's talk does not and
// speaker 0's (not active in the window) does.
TEST(MultitalkerSpeakers, CompatibilityBackgroundIndexesColumnsByPosition) {
  const std::vector<float> m = talk_matrix(8, 4, {{0, 4, 5}, {1, 0, 8}, {3, 5, 7}});
  const SpeakerProbabilities p{m, 8, 4};
  EXPECT_EQ(positional_background(p, 2, 3, 4, 4), (std::vector<float>{1, 1, 1, 1}));  // column 1 talks throughout
  EXPECT_EQ(positional_background(p, 2, 1, 4, 4), (std::vector<float>{1, 0, 0, 0}));  // column 0 at frame 4 only
  EXPECT_EQ(positional_background(p, 2, 1, 6, 4), (std::vector<float>{0, 0, 0, 0}));  // past the last frame: 0
  EXPECT_EQ(speaker_background(p, std::vector<int32_t>{1, 3}, 1)[5], 1.0f);  // by index, speaker 3 counts
}

TEST(MultitalkerSpeakers, GatheredFramesOfChunksWithSpeech) {
  struct Case {
    const char* name;
    int32_t frames, chunk;
    std::vector<Talk> talks;
    std::vector<int32_t> expected;
  };
  std::vector<int32_t> last = frame_range(42, 70);
  last.push_back(70);
  std::vector<int32_t> tail = frame_range(28, 40);
  tail.push_back(40);
  const Case cases[] = {
      {"chunk 3 of many", 100, 14, {{0, 44, 50}}, frame_range(42, 70)},
      {"chunk 4 is the last", 70, 14, {{0, 44, 50}}, last},
      {"chunk 0 only", 100, 14, {{0, 0, 1}}, frame_range(0, 28)},
      {"a short last chunk", 40, 14, {{0, 39, 40}}, tail},
      {"frames of one", 6, 1, {{0, 2, 3}}, {2, 3}},
      {"silence", 50, 14, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<float> column = speaker_column({talk_matrix(c.frames, 1, c.talks), c.frames, 1}, 0);
    EXPECT_EQ(gathered_frames(column, c.chunk), c.expected) << c.name;
  }
}

TEST(MultitalkerSpeakers, SelectedTimesMapBackToTheClip) {
  const std::vector<int32_t> sel = frame_range(42, 70);  // 28 frames
  struct Case {
    int64_t t0, t1, mapped_t0, mapped_t1;
  } const cases[] = {
      {0, 80, 42 * 80, 43 * 80},       // the first selected frame
      {-5, 1, 42 * 80, 43 * 80},       // negative start and an end below 2
      {80, 160, 43 * 80, 44 * 80},
      {85, 240, 43 * 80, 45 * 80},     // inside a frame: its frame; the end's frame is (t1 - 1) / X
      {2400, 3000, 69 * 80, 70 * 80},  // past the selection: its last frame
  };
  for (const Case& c : cases) {
    SpeakerResult r;
    r.tokens.push_back({});
    r.tokens[0].t0_ms = c.t0;
    r.tokens[0].t1_ms = c.t1;
    r.words.push_back({});
    r.words[0].t0_ms = c.t0;
    r.words[0].t1_ms = c.t1;
    r.segments.push_back({});
    r.segments[0].t0_ms = c.t0;
    r.segments[0].t1_ms = c.t1;
    map_selected_times(r, sel, 80);
    EXPECT_EQ(r.tokens[0].t0_ms, c.mapped_t0) << c.t0;
    EXPECT_EQ(r.tokens[0].t1_ms, c.mapped_t1) << c.t1;
    EXPECT_EQ(r.words[0].t0_ms, c.mapped_t0);
    EXPECT_EQ(r.segments[0].t1_ms, c.mapped_t1);
  }
}

TEST(MultitalkerInputs, MaskedFeaturesOfAnUtterance) {
  EXPECT_EQ(kMaskedFill, -16.6355f);  // exactly the float nearest to the decimal fill value
  // 2 mel rows of 6 frames, 2 frames per encoder frame; activity of 2 encoder frames (the third
  // lies beyond the list).
  std::vector<float> mel = {1.5f, 0.0f, -2.0f, 3.0f, 0.0f, 4.0f,
                            0.0f, 7.0f, 0.25f, 0.0f, 5.0f, 0.0f};
  mask_features_by_activity(mel, 2, 6, 2, std::vector<float>{0.9f, 0.5f}, 0.5f, kMaskedFill);
  const float F = kMaskedFill;
  EXPECT_EQ(mel, (std::vector<float>{1.5f, F, 0.0f, 0.0f, F, 0.0f,
                                     F, 7.0f, 0.0f, F, 0.0f, F}));
}

TEST(MultitalkerInputs, MaskedFeaturesOfAChunk) {
  // One row of 7 columns: 2 read again from before the chunk, then 5 of the chunk at 2 columns per
  // diarizer frame from frame 3 on: frames 3, 3, 4, 4, 5, of which 3 talks and 5 lies beyond M = 5.
  std::vector<float> chunk = {1.0f, 0.0f, 2.0f, 3.0f, 0.0f, 4.0f, 5.0f};
  const std::vector<float> column = {0.1f, 0.1f, 0.1f, 0.8f, 0.2f};
  mask_chunk_features(chunk, 1, 7, 2, 2, column, 3, 0.5f, kMaskedFill);
  const float F = kMaskedFill;
  EXPECT_EQ(chunk, (std::vector<float>{0.0f, F, 2.0f, 3.0f, F, 0.0f, 0.0f}));
}

TEST(MultitalkerInputs, SpeakerMasksAreRightAligned) {
  struct Case {
    const char* name;
    std::vector<float> list;
    int32_t frames;
    std::vector<int32_t> selection;
    std::vector<float> expected;
  } const cases[] = {
      {"equal", {0.1f, 0.2f, 0.3f}, 3, {}, {0.1f, 0.2f, 0.3f}},
      {"shorter lands at the end", {0.1f, 0.2f}, 4, {}, {1.0f, 1.0f, 0.1f, 0.2f}},
      {"longer gives its last", {0.1f, 0.2f, 0.3f, 0.4f}, 2, {}, {0.3f, 0.4f}},
      {"selected", {0.1f, 0.2f, 0.3f, 0.4f}, 4, {0, 2, 3}, {0.1f, 0.3f, 0.4f}},
      {"selected beyond the frames", {0.1f, 0.2f}, 2, {1, 2, -1}, {0.2f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_speaker_mask(c.list, 1.0f, c.frames, c.selection), c.expected) << c.name;
  EXPECT_EQ(selection_within(std::vector<int32_t>{-1, 0, 5, 6, 7}, 7), (std::vector<int32_t>{0, 5, 6}));
}

// Speaker results as fill_result leaves them: one segment each, all references from 0.
SpeakerResult one_segment(int32_t speaker, int64_t t0, const std::vector<std::string>& words, const std::string& raw) {
  SpeakerResult r;
  r.speaker = speaker;
  SegmentResult seg;
  seg.t0_ms = t0;
  for (size_t w = 0; w < words.size(); ++w) {
    WordResult word;
    word.t0_ms = t0 + 100 * static_cast<int64_t>(w);
    word.t1_ms = word.t0_ms + 80;
    word.first_token = static_cast<int32_t>(2 * w);
    word.n_tokens = 2;
    word.text = words[w];
    for (int32_t k = 0; k < 2; ++k) {
      TokenResult t;
      t.id = speaker * 100 + static_cast<int32_t>(2 * w) + k;
      t.word_index = static_cast<int32_t>(w);
      r.tokens.push_back(t);
    }
    r.words.push_back(word);
    seg.text += (w == 0 ? "" : " ") + words[w];
  }
  seg.t1_ms = r.words.empty() ? t0 : r.words.back().t1_ms;
  seg.n_words = static_cast<int32_t>(r.words.size());
  seg.n_tokens = static_cast<int32_t>(r.tokens.size());
  r.segments.push_back(seg);
  r.text = seg.text;
  r.raw_text = raw;
  return r;
}

TEST(MultitalkerMerge, SegmentsInTimeOrderWithShiftedReferences) {
  // Speaker 2 starts first; speakers 0 and 3 start together, so 0 comes before 3.
  const std::vector<SpeakerResult> results = {one_segment(0, 500, {"a", "b"}, "<x> a b"),
                                              one_segment(2, 100, {"c"}, "c"),
                                              one_segment(3, 500, {"d", "e", "f"}, "d e f")};
  zelcor_session s;
  s.full_text = "stale";
  merge_speaker_results(s, results);
  ASSERT_EQ(s.segments.size(), 3u);
  const struct {
    int32_t speaker_id, first_word, n_words, first_token, n_tokens;
    const char* text;
  } expected[] = {{3, 0, 1, 0, 2, "c"}, {1, 1, 2, 2, 4, "a b"}, {4, 3, 3, 6, 6, "d e f"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.segments[i].speaker_id, expected[i].speaker_id) << i;
    EXPECT_EQ(s.segments[i].first_word, expected[i].first_word) << i;
    EXPECT_EQ(s.segments[i].n_words, expected[i].n_words) << i;
    EXPECT_EQ(s.segments[i].first_token, expected[i].first_token) << i;
    EXPECT_EQ(s.segments[i].n_tokens, expected[i].n_tokens) << i;
    EXPECT_EQ(s.segments[i].text, expected[i].text) << i;
  }
  ASSERT_EQ(s.words.size(), 6u);
  ASSERT_EQ(s.tokens.size(), 12u);
  for (size_t w = 0; w < s.words.size(); ++w) {
    const WordResult& word = s.words[w];
    EXPECT_EQ(word.seg_index, w == 0 ? 0 : w < 3 ? 1 : 2) << w;
    EXPECT_EQ(word.first_token, static_cast<int32_t>(2 * w)) << w;
    for (int32_t k = 0; k < word.n_tokens; ++k) {
      const TokenResult& t = s.tokens[static_cast<size_t>(word.first_token + k)];
      EXPECT_EQ(t.word_index, static_cast<int32_t>(w)) << w;
      EXPECT_EQ(t.seg_index, word.seg_index) << w;
    }
  }
  EXPECT_EQ(s.tokens[2].id, 0);    // speaker 0's first token follows speaker 2's word
  EXPECT_EQ(s.tokens[6].id, 300);  // then speaker 3's
  EXPECT_EQ(s.full_text, "c a b d e f");
  EXPECT_EQ(s.raw_text, "c <x> a b d e f");
}

TEST(MultitalkerMerge, EmptySpeakersAndTimestampKinds) {
  std::vector<SpeakerResult> results = {one_segment(0, 0, {"a"}, "a"), one_segment(1, 300, {"b", "c"}, "b c")};
  results[0].segments[0].text.clear();  // a segment without text adds no blank
  results.emplace_back().speaker = 4;  // nothing recognised: no segment, no raw text
  zelcor_session s;
  merge_speaker_results(s, results);
  EXPECT_EQ(s.segments.size(), 2u);
  EXPECT_EQ(s.full_text, "b c");
  EXPECT_EQ(s.raw_text, "a b c");

  struct Case {
    int32_t kind;
    size_t tokens, words;
    int32_t second_first_word, second_first_token;
    int64_t second_t0;
  } const cases[] = {{ZELCOR_TIMESTAMPS_NONE, 0, 0, 0, 0, 0},
                     {ZELCOR_TIMESTAMPS_SEGMENT, 0, 0, 0, 0, 300},
                     {ZELCOR_TIMESTAMPS_WORD, 0, 3, 1, 0, 300},
                     {ZELCOR_TIMESTAMPS_TOKEN, 6, 3, 1, 2, 300}};
  for (const Case& c : cases) {
    zelcor_session t;
    merge_speaker_results(t, results);
    apply_timestamp_kind(t, c.kind);
    EXPECT_EQ(t.tokens.size(), c.tokens) << c.kind;
    ASSERT_EQ(t.words.size(), c.words) << c.kind;
    ASSERT_EQ(t.segments.size(), 2u);
    EXPECT_EQ(t.segments[1].first_word, c.second_first_word) << c.kind;
    EXPECT_EQ(t.segments[1].first_token, c.second_first_token) << c.kind;
    EXPECT_EQ(t.segments[1].t0_ms, c.second_t0) << c.kind;
    if (c.kind == ZELCOR_TIMESTAMPS_WORD) {
      EXPECT_EQ(t.words[2].first_token + t.words[2].n_tokens, 0);
    }
  }
}

// Sets or unsets a variable for the scope, restoring what it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(MultitalkerSwitchTable, ModeAndVariantFromTheEnvironment) {
  struct Case {
    const char* mode;
    const char* offline;
    bool masked, is_offline;
  } const cases[] = {
      {nullptr, nullptr, false, false}, {"masked", nullptr, true, false}, {"Masked", nullptr, false, false},
      {"MASKED", "", false, true},      {"masked ", "0", false, true},   {"", "yes", false, true},
  };
  for (const Case& c : cases) {
    const ScopedVariable mode("ZELCOR_MULTITALKER_MODE", c.mode);
    const ScopedVariable offline("ZELCOR_MULTITALKER_OFFLINE", c.offline);
    const MultitalkerSwitches s = multitalker_switches();
    EXPECT_EQ(s.masked, c.masked) << (c.mode ? c.mode : "(unset)");
    EXPECT_EQ(s.offline, c.is_offline) << (c.offline ? c.offline : "(unset)");
  }
}

TEST(MultitalkerSwitchTable, TheCompatibilitySwitchIsReadOncePerProcess) {
  const bool first = sortformer::multitalker_ref_bg_compat();
  {
    const ScopedVariable flip("ZELCOR_MULTITALKER_REF_BG_COMPAT", first ? nullptr : "");
    EXPECT_EQ(sortformer::multitalker_ref_bg_compat(), first);
    EXPECT_EQ(multitalker_switches().positional_background, first);
  }
}

}  // namespace
}  // namespace zelcor::parakeet
