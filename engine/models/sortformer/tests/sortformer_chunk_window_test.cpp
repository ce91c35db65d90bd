#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "models/sortformer/stream/sortformer_chunk_window.h"

namespace zelcor::sortformer {
namespace {

using Window = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;  // begin, end, lc, rc, drop

std::vector<Window> windows(const SortformerStreamConfig& config, int32_t n_frames) {
  std::vector<Window> out;
  for (int32_t start = 0, k = 0; start < n_frames; ++k) {
    const ChunkWindow w = sortformer_chunk_window(config, 8, n_frames, start, k);
    out.emplace_back(w.begin, w.end, w.lc, w.rc, w.drop);
    EXPECT_GT(w.next, start);
    start = w.next;
  }
  return out;
}

TEST(SortformerChunkWindow, StandardChunksReachTheirContextsInOutputFrames) {
  SortformerStreamConfig c;
  c.chunk_len = 6;
  struct Case {
    int32_t lc, rc, n_frames;
    std::vector<Window> expected;
  };
  const Case cases[] = {
      // A right context of 4 mel frames rounds up to one output frame.
      {1, 1, 100, {{0, 56, 0, 1, 0}, {40, 100, 1, 1, 0}, {88, 100, 1, 0, 0}}},
      // Shorter than a chunk: one chunk without context.
      {1, 1, 30, {{0, 30, 0, 0, 0}}},
      {0, 0, 100, {{0, 48, 0, 0, 0}, {48, 96, 0, 0, 0}, {96, 100, 0, 0, 0}}},
      {2, 3, 120, {{0, 72, 0, 3, 0}, {32, 120, 2, 3, 0}, {80, 120, 2, 0, 0}}},
  };
  for (const Case& t : cases) {
    c.lc = t.lc;
    c.rc = t.rc;
    EXPECT_EQ(windows(c, t.n_frames), t.expected) << t.lc << ' ' << t.rc << ' ' << t.n_frames;
  }
}

TEST(SortformerChunkWindow, AlignedChunksOverlapBackAndDropLeadingFrames) {
  SortformerStreamConfig c;
  c.chunk_len = 4;
  c.lc = c.rc = 0;
  c.first_chunk_frames = 20;
  c.chunk_overlap_frames = 9;
  c.drop_frames = 1;
  EXPECT_EQ(windows(c, 90),
            (std::vector<Window>{{0, 20, 0, 0, 0}, {11, 52, 0, 0, 1}, {43, 84, 0, 0, 1}, {75, 90, 0, 0, 1}}));
  // A first chunk longer than the audio covers all of it.
  EXPECT_EQ(windows(c, 12), (std::vector<Window>{{0, 12, 0, 0, 0}}));
}

}  // namespace
}  // namespace zelcor::sortformer
