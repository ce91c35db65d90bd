#include "decode/ctc_decode.h"

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

// One-hot scores of one batch item: frame t has its best class at best[t].
std::vector<float> one_hot(const std::vector<std::int64_t>& best, std::size_t classes) {
  std::vector<float> scores(best.size() * classes, -1.0f);
  for (std::size_t t = 0; t < best.size(); ++t) scores[t * classes + static_cast<std::size_t>(best[t])] = 2.0f;
  return scores;
}

TEST(CtcGreedyDecode, DropsBlanksAndRepeatsOfThePreviousFrame) {
  struct Case {
    const char* label;
    std::vector<std::int64_t> best;
    std::int64_t count;
    std::int64_t blank;
    CtcResult expected;
  };
  const Case cases[] = {
      {"repeat split by blank", {5, 5, 0, 5, 7, 7}, 6, 0, {{5, 5, 7}, {0, 3, 4}}},
      {"blank at the end of the classes", {1, 7, 7, 2}, 4, 7, {{1, 2}, {0, 3}}},
      {"frame count shorter than tensor", {3, 4, 5}, 2, 0, {{3, 4}, {0, 1}}},
      {"no frames", {3}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto scores = one_hot(c.best, 8);
    const std::int64_t counts[] = {c.count};
    const auto result = ctc_greedy_decode({scores, 1, c.best.size(), 8}, counts, c.blank);
    ASSERT_TRUE(result.ok()) << result.error().display();
    ASSERT_EQ(result.value().size(), 1u);
    EXPECT_EQ(result.value()[0], c.expected);
  }
}

TEST(CtcGreedyDecode, TiesGoToTheFirstClass) {
  const std::vector<float> scores = {1, 3, 3, 0, 0, 0};
  const std::int64_t counts[] = {2};
  const auto result = ctc_greedy_decode({scores, 1, 2, 3}, counts, 2);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()[0], (CtcResult{{1, 0}, {0, 1}}));
}

TEST(CtcGreedyDecode, RejectsShapesThatDoNotFit) {
  const std::vector<float> scores(12, 0.0f);
  const std::int64_t too_many[] = {4};
  EXPECT_EQ(ctc_greedy_decode({scores, 1, 3, 4}, too_many, 0).error().kind, WrapError::Kind::Inference);
  const std::int64_t one[] = {1};
  EXPECT_FALSE(ctc_greedy_decode({scores, 2, 3, 2}, one, 0).ok());
  EXPECT_FALSE(ctc_greedy_decode({scores, 1, 4, 4}, one, 0).ok());
  const std::int64_t negative[] = {-1};
  EXPECT_FALSE(ctc_greedy_decode({scores, 1, 3, 4}, negative, 0).ok());
}

}  // namespace
}  // namespace quorvel::onnx
