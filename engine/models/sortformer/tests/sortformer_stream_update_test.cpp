#include <gtest/gtest.h>

#include <vector>

#include "models/sortformer/stream/sortformer_stream_update.h"

namespace zelcor::sortformer {
namespace {

// Two speaker slots, one-value embeddings named after their frame, a FIFO of two frames spilling
// at least one, a cache of three with one silence slot per speaker.
class SortformerStreamUpdateTest : public testing::Test {
 protected:
  SortformerStreamUpdateTest() {
    config_.fifo_len = 2;
    config_.spkcache_update_period = 1;
    config_.spkcache_len = 3;
    config_.silence_slots_per_speaker = 1;
    state_.reset(1);
  }

  void update(const std::vector<float>& frames, const std::vector<float>& predictions, int32_t lc,
              int32_t rc) {
    ASSERT_EQ(predictions.size(), 2 * (state_.cache.length + state_.fifo.length + frames.size()));
    sortformer_stream_update(state_, config_, 2, 1, frames.data(), static_cast<int32_t>(frames.size()),
                             predictions.data(), lc, rc);
  }

  SortformerStreamConfig config_;
  SortformerStreamState state_;
};

TEST_F(SortformerStreamUpdateTest, CoreFramesPassThroughTheFifoIntoACompressedCache) {
  // Frames 10 and 11 are the core; 12 is right context.
  update({10, 11, 12}, {0.9f, 0.0f, 0.05f, 0.05f, 0.3f, 0.3f}, 0, 1);
  EXPECT_EQ(state_.fifo.embeddings, (std::vector<float>{10, 11}));
  EXPECT_EQ(state_.fifo.predictions, (std::vector<float>{0.9f, 0.0f, 0.05f, 0.05f}));
  EXPECT_EQ(state_.cache.length, 0);

  // The FIFO frames take their new predictions; 10 and 11 spill, 11 is silent.
  update({11, 12, 13, 14}, {0.8f, 0.1f, 0.1f, 0.05f, 9, 9, 0.2f, 0.7f, 0.1f, 0.0f, 9, 9}, 1, 1);
  EXPECT_EQ(state_.fifo.embeddings, (std::vector<float>{12, 13}));
  EXPECT_EQ(state_.fifo.predictions, (std::vector<float>{0.2f, 0.7f, 0.1f, 0.0f}));
  EXPECT_EQ(state_.cache.embeddings, (std::vector<float>{10, 11}));
  EXPECT_EQ(state_.cache.length, 2);
  EXPECT_FALSE(state_.cache.keeps_predictions);
  EXPECT_EQ(state_.silence.mean, (std::vector<float>{11}));
  EXPECT_EQ(state_.silence.frames, 1);

  // 12 and 13 spill (13 silent): four cache frames, compressed to slot 0's frame 10 and two
  // silence slots holding the mean of 11 and 13.
  update({13, 15, 16}, {0.7f, 0.1f, 0.0f, 0.1f, 0.3f, 0.6f, 0.05f, 0.1f, 9, 9, 0.1f, 0.9f, 0.0f, 0.0f}, 1, 0);
  EXPECT_EQ(state_.silence.mean, (std::vector<float>{12}));
  EXPECT_EQ(state_.silence.frames, 2);
  EXPECT_EQ(state_.cache.embeddings, (std::vector<float>{10, 12, 12}));
  EXPECT_EQ(state_.cache.predictions, (std::vector<float>{0.7f, 0.1f, 0, 0, 0, 0}));
  EXPECT_EQ(state_.cache.length, 3);
  EXPECT_TRUE(state_.cache.keeps_predictions);
  EXPECT_EQ(state_.compressions, 1);
  EXPECT_EQ(state_.fifo.embeddings, (std::vector<float>{15, 16}));

  // Kept cache predictions stay as compressed, whatever the network says of the cache frames.
  update({17, 18}, {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.6f, 0.0f, 0.0f, 0.6f, 0, 0, 0, 0}, 0, 0);
  EXPECT_EQ(state_.cache.embeddings, (std::vector<float>{15, 12, 12}));
  EXPECT_EQ(state_.cache.predictions, (std::vector<float>{0.6f, 0.0f, 0, 0, 0, 0}));
  EXPECT_EQ(state_.compressions, 2);
  EXPECT_EQ(state_.fifo.embeddings, (std::vector<float>{17, 18}));

  EXPECT_EQ(state_.total_frames, 8);
  EXPECT_EQ(state_.total_predictions, (std::vector<float>{0.9f, 0.0f, 0.05f, 0.05f, 0.2f, 0.7f, 0.1f, 0.0f,
                                                          0.1f, 0.9f, 0.0f, 0.0f, 0, 0, 0, 0}));
}

TEST_F(SortformerStreamUpdateTest, ContextWiderThanTheChunkKeepsNothing) {
  update({10}, {0.9f, 0.0f}, 1, 1);
  EXPECT_EQ(state_.total_frames, 0);
  EXPECT_EQ(state_.fifo.length, 0);
  EXPECT_TRUE(state_.fifo.embeddings.empty());
}

}  // namespace
}  // namespace zelcor::sortformer
