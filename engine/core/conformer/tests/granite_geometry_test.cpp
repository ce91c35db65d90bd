#include "core/conformer/granite_geometry.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using zelcor::granite_conformer::block_pad_mask;
using zelcor::granite_conformer::block_pos_rows;
using zelcor::granite_conformer::BlockPlan;
using zelcor::granite_conformer::frame_mask;
using zelcor::granite_conformer::plan_block_geometry;

struct PlanCase {
  const char* name;
  int n_layers;
  std::vector<int> halving;
  int64_t t;
  std::vector<int64_t> lengths;
  std::vector<int64_t> geometry_t;  // lengths of the geometries, in order
  std::vector<int> layer_geometry;
  int64_t t_enc;
  std::vector<int64_t> enc_lengths;
  int collapsed_at;
};

TEST(GraniteBlockPlan, FollowsTheSequenceThroughTheHalvingLayers) {
  const std::vector<PlanCase> cases = {
      {"no halving", 3, {}, 5, {}, {5}, {0, 0, 0}, 5, {}, -1},
      {"one frame without halving", 2, {}, 1, {}, {1}, {0, 0}, 1, {}, -1},
      {"halving after layers 1 and 2", 4, {1, 2}, 9, {}, {9, 4, 2}, {0, 0, 1, 2}, 2, {}, -1},
      {"halving after the last layer", 2, {1}, 7, {}, {7}, {0, 0}, 3, {}, -1},
      {"batch lengths halve too", 3, {0}, 100, {100, 60}, {100, 50}, {0, 1, 1}, 50, {50, 30}, -1},
      {"odd batch lengths round down", 2, {0, 1}, 9, {9, 5}, {9, 4}, {0, 1}, 2, {2, 1}, -1},
      {"collapse at the second halving", 3, {0, 1}, 3, {}, {3, 1}, {0, 1}, 0, {}, 1},
      {"collapse at once", 1, {0}, 1, {}, {1}, {0}, 0, {}, 0},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockPlan plan = plan_block_geometry(c.n_layers, 4, c.halving, c.t, c.lengths);
    std::vector<int64_t> ts;
    for (const auto& g : plan.geometries) {
      ts.push_back(g.t);
      EXPECT_EQ(g.n_blocks, (g.t + 3) / 4);
    }
    EXPECT_EQ(ts, c.geometry_t);
    EXPECT_EQ(plan.layer_geometry, c.layer_geometry);
    EXPECT_EQ(plan.collapsed_at, c.collapsed_at);
    if (c.collapsed_at < 0) {
      EXPECT_EQ(plan.t_enc, c.t_enc);
      EXPECT_EQ(plan.lengths, c.enc_lengths);
    }
  }
}

TEST(GraniteBlockPlan, EachGeometryKeepsTheUtteranceLengthsItSees) {
  const BlockPlan plan = plan_block_geometry(2, 4, {0}, 9, {9, 5});
  ASSERT_EQ(plan.geometries.size(), 2u);
  EXPECT_EQ(plan.geometries[0].lengths, (std::vector<int64_t>{9, 5}));
  EXPECT_EQ(plan.geometries[1].lengths, (std::vector<int64_t>{4, 2}));
  EXPECT_TRUE(plan.geometries[0].needs_frame_mask());
  EXPECT_TRUE(plan.geometries[0].needs_zero_pad(4));   // 3 blocks of 4 for 9 frames
  EXPECT_FALSE(plan.geometries[1].needs_zero_pad(4));  // 4 frames fill one block

  const BlockPlan equal = plan_block_geometry(1, 4, {}, 8, {8, 8});
  EXPECT_FALSE(equal.geometries[0].needs_frame_mask());
  EXPECT_FALSE(plan_block_geometry(1, 4, {}, 8, {}).geometries[0].needs_frame_mask());
}

TEST(GranitePositionRows, RunFromTheLargestDistanceDown) {
  EXPECT_EQ(block_pos_rows(3, 10), (std::vector<int32_t>{12, 11, 10, 9, 8}));
  EXPECT_EQ(block_pos_rows(1, 0), (std::vector<int32_t>{0}));
  const std::vector<int32_t> full = block_pos_rows(4, 3);  // reaches both ends of a 7-row table
  EXPECT_EQ(full.front(), 6);
  EXPECT_EQ(full.back(), 0);
}

// Rows of one block's mask as strings: '.' open, 'x' masked.
std::vector<std::string> block_rows(const std::vector<float>& mask, int c, int64_t block) {
  std::vector<std::string> rows;
  for (int q = 0; q < c; ++q) {
    std::string row;
    for (int k = 0; k < c; ++k) row += mask[(block * c + q) * c + k] == 0.0f ? '.' : 'x';
    rows.push_back(row);
  }
  return rows;
}

TEST(GranitePadMask, MasksTheKeysPastEachUtterance) {
  {  // one frame past a full block: a second block open on its first key only
    const std::vector<float> m = block_pad_mask(3, 4, {});
    ASSERT_EQ(m.size(), 2u * 3 * 3);
    EXPECT_EQ(block_rows(m, 3, 0), (std::vector<std::string>{"...", "...", "..."}));
    EXPECT_EQ(block_rows(m, 3, 1), (std::vector<std::string>{".xx", ".xx", ".xx"}));
  }
  EXPECT_EQ(block_pad_mask(3, 6, {}), std::vector<float>(2 * 9, 0.0f));  // exact blocks
  {  // utterance 1 of 2 frames: its second block has no valid key at all
    const std::vector<float> m = block_pad_mask(3, 5, {5, 2});
    ASSERT_EQ(m.size(), 4u * 9);
    EXPECT_EQ(block_rows(m, 3, 1), (std::vector<std::string>{"..x", "..x", "..x"}));
    EXPECT_EQ(block_rows(m, 3, 2), (std::vector<std::string>{"..x", "..x", "..x"}));
    EXPECT_EQ(block_rows(m, 3, 3), (std::vector<std::string>{"xxx", "xxx", "xxx"}));
    EXPECT_EQ(m[3 * 9], -1e30f);
  }
  // A length beyond t counts as t.
  EXPECT_EQ(block_pad_mask(3, 3, {7}), std::vector<float>(9, 0.0f));
}

TEST(GraniteFrameMask, OnesOnEachUtterancesFrames) {
  EXPECT_EQ(frame_mask(3, {}), (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(frame_mask(3, {3, 1, 5}), (std::vector<float>{1, 1, 1, 1, 0, 0, 1, 1, 1}));
}

}  // namespace
