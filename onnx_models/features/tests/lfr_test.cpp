#include "features/lfr.h"

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

// Rows of D columns whose values name their place: row r, column c holds r * 10 + c.
FeatureMatrix numbered(std::size_t rows, std::size_t columns) {
  FeatureMatrix matrix{rows, columns, {}};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) matrix.values.push_back(static_cast<float>(r * 10 + c));
  }
  return matrix;
}

TEST(ApplyLfr, StacksWholeWindowsAndDropsTheRest) {
  const struct {
    std::size_t rows;
    std::int64_t window;
    std::int64_t shift;
    std::size_t out_rows;
  } cases[] = {
      {98, 7, 6, 16}, {7, 7, 6, 1}, {6, 7, 6, 0}, {0, 7, 6, 0}, {14, 7, 6, 2}, {5, 1, 1, 5}, {5, 2, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, window " << c.window << ", shift " << c.shift);
    const FeatureMatrix input = numbered(c.rows, 3);
    const FeatureMatrix out = apply_lfr(input, c.window, c.shift).value();
    EXPECT_EQ(out.rows, c.out_rows);
    EXPECT_EQ(out.columns, static_cast<std::size_t>(c.window) * 3);
    ASSERT_EQ(out.values.size(), out.rows * out.columns);
    for (std::size_t i = 0; i < out.rows; ++i) {
      for (std::size_t j = 0; j < static_cast<std::size_t>(c.window); ++j) {
        for (std::size_t k = 0; k < 3; ++k) {
          EXPECT_EQ(out.at(i, j * 3 + k), input.at(i * static_cast<std::size_t>(c.shift) + j, k));
        }
      }
    }
  }
}

TEST(ApplyLfr, SenseVoiceWidthIsSevenTimesEighty) {
  const FeatureMatrix out = apply_lfr(numbered(98, 80), 7, 6).value();
  EXPECT_EQ(out.rows, 16u);
  EXPECT_EQ(out.columns, 560u);
}

TEST(ApplyLfr, RefusesAWindowOrShiftBelowOne) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {{7, 0}, {0, 6}, {-1, 6}, {7, -3}};
  for (const auto& [window, shift] : cases) {
    const auto out = apply_lfr(numbered(10, 2), window, shift);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, WrapError::Kind::Config);
    EXPECT_EQ(out.error().display(), "config error: invalid LFR parameters: window " +
                                         std::to_string(window) + " and shift " + std::to_string(shift) +
                                         " must both be at least 1");
  }
}

TEST(ApplyCmvn, ShiftsThenScalesEveryColumn) {
  FeatureMatrix matrix{2, 3, {1, 2, 3, 4, 5, 6}};
  const std::vector<float> neg_mean = {-1, 0, 1};
  const std::vector<float> inv_stddev = {2, 0.5f, -1};
  EXPECT_FALSE(apply_cmvn(matrix, neg_mean, inv_stddev).has_value());
  EXPECT_EQ(matrix.values, (std::vector<float>{0, 1, -4, 6, 2.5f, -7}));
}

TEST(ApplyCmvn, RefusesVectorsShorterThanARowAndLeavesTheMatrix) {
  const std::vector<float> full = {0, 0, 0};
  const std::vector<float> short_vector = {0, 0};
  const std::pair<std::span<const float>, std::span<const float>> cases[] = {{short_vector, full},
                                                                             {full, short_vector}};
  for (const auto& [neg_mean, inv_stddev] : cases) {
    FeatureMatrix matrix{1, 3, {1, 2, 3}};
    const auto refused = apply_cmvn(matrix, neg_mean, inv_stddev);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->kind, WrapError::Kind::Config);
    EXPECT_EQ(matrix.values, (std::vector<float>{1, 2, 3}));
  }
}

}  // namespace
}  // namespace quorvel::onnx
