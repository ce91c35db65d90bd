// Splitting decoded windows into segments, the seek advance, the texts and the published result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/session.h"
#include "models/whisper/whisper_segments.h"

namespace zelcor::whisper::test {
namespace {

// Pieces " a" ... " z" as ids 0..25, then timestamps from id 100 to 1600 (30 s).
constexpr int32_t kTs = 100, kN = 1601;

Tokenizer letters() {
  std::vector<std::string> pieces;
  for (char c = 'a'; c <= 'z'; ++c) pieces.push_back(std::string(" ") + c);
  Tokenizer t;
  EXPECT_EQ(t.set_tokens(pieces, -1, -1, -1, -1), ZELCOR_OK);
  return t;
}

int32_t ts(double seconds) { return kTs + static_cast<int32_t>(seconds * 50 + 0.5); }
int32_t ch(char c) { return c - 'a'; }

struct Seg {
  int64_t t0, t1;
  std::string text;
  bool operator==(const Seg&) const = default;
};

std::vector<Seg> segs(const WindowSplit& s) {
  std::vector<Seg> out;
  for (const SegmentResult& r : s.segments) out.push_back({r.t0_ms, r.t1_ms, r.text});
  return out;
}

WindowSplit split(const std::vector<int32_t>& tokens, int64_t offset = 0, int32_t frames = 3000,
                  int64_t end_ms = -1) {
  static const Tokenizer tok = letters();
  return split_window(tokens, tok, {offset, frames, end_ms}, true, kTs, kN);
}

TEST(WhisperSplit, WorkedSequences) {
  const std::vector<int32_t> single = {ts(0), ch('a'), ch('b'), ts(1), ts(1), ch('c'), ch('d'), ts(2.4)};
  WindowSplit s = split(single);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 1000, "a b"}, {1000, 2400, "c d"}}));
  EXPECT_EQ(s.advance, 3000);
  ASSERT_EQ(s.slices.size(), 2u);
  EXPECT_EQ(s.slices[1], (std::vector<int32_t>{ts(1), ch('c'), ch('d'), ts(2.4)}));

  std::vector<int32_t> open = single;
  open.insert(open.end(), {ts(2.4), ch('e'), ch('f')});
  s = split(open);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 1000, "a b"}, {1000, 2400, "c d"}}));
  EXPECT_EQ(s.advance, 240);
  ASSERT_EQ(s.slices.size(), 2u);
  EXPECT_EQ(s.slices[1], (std::vector<int32_t>{ts(1), ch('c'), ch('d'), ts(2.4), ts(2.4)}));

  s = split({ts(0), ch('a'), ch('b'), ts(1.2)});
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 1200, "a b"}}));
  EXPECT_EQ(s.advance, 3000);
  EXPECT_EQ(s.slices.size(), 1u);
}

TEST(WhisperSplit, EdgeCases) {
  // No timestamp at all: the whole window, F / 2 steps.
  WindowSplit s = split({ch('a'), ch('b')});
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 30000, "a b"}}));
  EXPECT_EQ(s.advance, 3000);
  // ... clamped to the real end of a short clip.
  s = split({ch('a'), ch('b')}, 0, 3000, 10000);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{0, 10000, "a b"}}));
  // A slice opening with text is dropped with its tokens.
  s = split({ch('a'), ts(1), ts(1), ch('c'), ts(2)});
  EXPECT_EQ(segs(s), (std::vector<Seg>{{1000, 2000, "c"}}));
  EXPECT_EQ(s.slices.size(), 1u);
  // An end below the start.
  s = split({ts(3), ch('a'), ts(2), ts(2), ch('b'), ts(4)});
  EXPECT_EQ(segs(s), (std::vector<Seg>{{3000, 3000, "a"}, {2000, 4000, "b"}}));
  // A timestamp-only slice: no segment, but its tokens enter the history.
  s = split({ts(0), ts(0), ts(1), ts(1), ch('a'), ts(2)});
  EXPECT_EQ(segs(s), (std::vector<Seg>{{1000, 2000, "a"}}));
  EXPECT_EQ(s.slices.size(), 4u);
  // A window at 30 s.
  s = split({ts(5), ch('a'), ts(6), ts(6), ch('b'), ts(7)}, 30000);
  EXPECT_EQ(segs(s), (std::vector<Seg>{{35000, 36000, "a"}, {36000, 37000, "b"}}));
  EXPECT_TRUE(split({}).segments.empty());
}

// The run's token lists take a resumed window's kept slices only: the next window decodes the
// open tail again. A window consumed whole keeps every token.
TEST(WhisperSplit, KeptTokensOfAWindow) {
  struct Case {
    const char* name;
    std::vector<int32_t> window;
    std::vector<int32_t> tokens, text;
  };
  const std::vector<int32_t> closed = {ts(0), ch('a'), ch('b'), ts(1), ts(1), ch('c'), ch('d'), ts(2.4)};
  std::vector<int32_t> open = closed;
  open.insert(open.end(), {ts(2.4), ch('e'), ch('f')});
  std::vector<int32_t> open_kept = closed;
  open_kept.push_back(ts(2.4));
  const Case cases[] = {
      {"open tail", open, open_kept, {ch('a'), ch('b'), ch('c'), ch('d')}},
      {"dropped first slice", {ch('a'), ts(1), ts(1), ch('c'), ts(2), ts(2), ch('e')},
       {ts(1), ch('c'), ts(2), ts(2)}, {ch('c')}},
      {"single ending", closed, closed, {ch('a'), ch('b'), ch('c'), ch('d')}},
      {"no timestamps", {ch('a'), ch('b')}, {ch('a'), ch('b')}, {ch('a'), ch('b')}},
  };
  for (const Case& c : cases) {
    const WindowSplit s = split(c.window);
    std::vector<int32_t> tokens = c.window, text;
    for (int32_t id : c.window)
      if (is_text_token(id, kTs, kN)) text.push_back(id);
    keep_window_tokens(s, 3000, kTs, kN, tokens, text);
    EXPECT_EQ(tokens, c.tokens) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // An advance past the window's frames (a closing timestamp beyond a short last window) consumes it.
  const WindowSplit beyond = split(open, 0, 200);
  EXPECT_FALSE(resumes_inside(beyond, 200));
}

TEST(WhisperText, TimestampTextAndPublishing) {
  const Tokenizer tok = letters();
  EXPECT_EQ(timestamp_text(std::vector<int32_t>{ts(5), ch('a'), ch('b'), ts(6.5)}, tok, kTs),
            "<|5.00|> a b<|6.50|>");
  EXPECT_EQ(trim_spaces(" \t a b\r\n"), "a b");

  zelcor_session plain;
  const std::vector<int32_t> text = {ch('h'), ch('i')};
  publish_whisper_result(plain, tok, text, text, false, kTs);
  EXPECT_EQ(plain.full_text, "h i");
  EXPECT_EQ(plain.raw_text, " h i");
  ASSERT_EQ(plain.segments.size(), 1u);
  EXPECT_EQ(plain.segments[0].t1_ms, 0);
  EXPECT_EQ(plain.timestamp_kind, 0);
  EXPECT_TRUE(plain.has_result);

  zelcor_session empty;
  publish_whisper_result(empty, tok, {}, {}, false, kTs);
  EXPECT_EQ(empty.segments.size(), 1u);
  EXPECT_EQ(empty.full_text, "");

  zelcor_session timed;
  publish_whisper_result(timed, tok, text, std::vector<int32_t>{ts(0), ch('h'), ch('i'), ts(1)}, true, kTs);
  EXPECT_TRUE(timed.segments.empty());
  EXPECT_EQ(timed.timestamp_kind, 2);
  EXPECT_EQ(timed.raw_text, "<|0.00|> h i<|1.00|>");
}

}  // namespace
}  // namespace zelcor::whisper::test
