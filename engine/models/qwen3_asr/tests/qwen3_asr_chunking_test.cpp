// The encoder's chunk geometry and its host-side inputs: the chunked mel layout, the sinusoids and
// the full attention mask.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "models/qwen3_asr/qwen3_asr_chunking.h"

namespace zelcor::qwen3_asr::test {
namespace {

QwenAsrHparams window_of(int32_t n_window) {
  QwenAsrHparams hp;
  hp.enc_n_window = n_window;
  return hp;
}

TEST(Qwen3AsrChunking, FramesAreCutIntoChunksOfTwoWindows) {
  struct Case {
    int32_t frames, window;
    QwenAsrChunking want;
  };
  const Case cases[] = {
      {100, 50, {100, 100, 1, 100, 13, 13, 13, 13}}, {101, 50, {101, 100, 2, 1, 13, 1, 26, 14}},
      {200, 50, {200, 100, 2, 100, 13, 13, 26, 26}}, {250, 50, {250, 100, 3, 50, 13, 7, 39, 33}},
      {1, 50, {1, 100, 1, 1, 13, 1, 13, 1}},         {17, 4, {17, 8, 3, 1, 1, 1, 3, 3}},
      {0, 50, {0, 100, 0, 0, 0, 0, 0, 0}},           {-5, 50, {-5, 100, 0, 0, 0, 0, 0, 0}},
      {100, 0, {100, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const QwenAsrChunking got = compute_chunking(c.frames, window_of(c.window));
    SCOPED_TRACE(testing::Message() << c.frames << " frames, window " << c.window);
    EXPECT_EQ(got.n_frames, c.want.n_frames);
    EXPECT_EQ(got.chunk_frames, c.want.chunk_frames);
    EXPECT_EQ(got.n_chunks, c.want.n_chunks);
    EXPECT_EQ(got.last_chunk_frames, c.want.last_chunk_frames);
    EXPECT_EQ(got.tokens_per_chunk, c.want.tokens_per_chunk);
    EXPECT_EQ(got.last_chunk_tokens, c.want.last_chunk_tokens);
    EXPECT_EQ(got.padded_tokens, c.want.padded_tokens);
    EXPECT_EQ(got.n_audio_tokens, c.want.n_audio_tokens);
  }
}

TEST(Qwen3AsrChunking, TheMelIsLaidOutChunkByChunkWithTheTailZero) {
  // Two bins of five frames, value 10 x bin + frame; chunks of two frames.
  std::vector<float> mel;
  for (int m = 0; m < 2; ++m)
    for (int t = 0; t < 5; ++t) mel.push_back(static_cast<float>(10 * m + t));
  const QwenAsrChunking chunking = compute_chunking(5, window_of(1));
  ASSERT_EQ(chunking.n_chunks, 3);
  std::vector<float> out = {99.0f};
  chunk_mel(mel.data(), 2, 5, chunking, out);
  const std::vector<float> want = {0, 1, 10, 11, /**/ 2, 3, 12, 13, /**/ 4, 0, 14, 0};
  EXPECT_EQ(out, want);
}

TEST(Qwen3AsrChunking, SinusoidsHoldSinesThenCosinesAndOddWidthsStayZero) {
  // Width 4: s = ln(10000), so column 1 turns 10000 times slower than column 0.
  const std::vector<float> table = encoder_sinusoids(4, 3);
  ASSERT_EQ(table.size(), 12u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_FLOAT_EQ(table[p * 4 + 0], std::sin(p));
    EXPECT_FLOAT_EQ(table[p * 4 + 1], std::sin(p / 10000.0));
    EXPECT_FLOAT_EQ(table[p * 4 + 2], std::cos(p));
    EXPECT_FLOAT_EQ(table[p * 4 + 3], std::cos(p / 10000.0));
  }
  const std::vector<float> wide = encoder_sinusoids(16, 13);
  const double s = std::log(10000.0) / 7;
  EXPECT_FLOAT_EQ(wide[12 * 16 + 5], std::sin(12 * std::exp(-s * 5)));
  EXPECT_FLOAT_EQ(wide[12 * 16 + 8 + 7], std::cos(12 * std::exp(-s * 7)));
  const std::vector<float> two = encoder_sinusoids(2, 2);
  EXPECT_EQ(two, (std::vector<float>{0.0f, 1.0f, static_cast<float>(std::sin(1.0)),
                                     static_cast<float>(std::cos(1.0))}))
      << "width 2 has no NaN";

  EXPECT_EQ(encoder_sinusoids(5, 3), std::vector<float>(15, 0.0f));
  EXPECT_TRUE(encoder_sinusoids(0, 3).empty());
  EXPECT_TRUE(encoder_sinusoids(4, 0).empty());
}

TEST(Qwen3AsrChunking, EveryAudioTokenSeesEveryOther) {
  EXPECT_EQ(full_attention_mask(compute_chunking(101, window_of(50))), std::vector<float>(14 * 14, 0.0f));
  EXPECT_TRUE(full_attention_mask(compute_chunking(0, window_of(50))).empty());
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
