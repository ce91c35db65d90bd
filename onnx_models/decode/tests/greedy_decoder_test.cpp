#include "decode/greedy_decoder.h"

#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/log_capture.h"

namespace quorvel::onnx {
namespace {

using core::log::Level;

std::vector<float> row_with_best(std::size_t best, std::size_t size = 10) {
  std::vector<float> row(size, 0.0f);
  row[best] = 1.0f;
  return row;
}

TEST(GreedyDecoder, StopsOnTheNinthRepeatWithOneWarning) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  GreedyDecoder decoder(/*eos_id=*/9, /*max_repeats=*/8);
  std::vector<std::int64_t> emitted;
  for (int i = 0; i < 9; ++i) {
    if (auto token = decoder.greedy_step(row_with_best(4))) emitted.push_back(*token);
  }
  EXPECT_EQ(emitted, std::vector<std::int64_t>(8, 4));
  EXPECT_EQ(capture->messages(Level::Warn),
            (std::vector<std::string>{"Greedy decode: token 4 repeated 9 consecutive times, stopping"}));
}

TEST(GreedyDecoder, AChangeOfTokenResetsTheCount) {
  GreedyDecoder decoder(9, 2);
  const std::size_t sequence[] = {1, 1, 2, 1, 1};
  for (const std::size_t token : sequence) EXPECT_EQ(decoder.greedy_step(row_with_best(token)), token);
  EXPECT_EQ(decoder.greedy_step(row_with_best(1)), std::nullopt);
}

TEST(GreedyDecoder, EndOfTextStopsAndEmptyRowsGiveIndexZero) {
  GreedyDecoder decoder(3, 8);
  EXPECT_EQ(decoder.greedy_step({}), 0);
  const std::vector<float> tie = {0.5f, 2.0f, 2.0f};
  EXPECT_EQ(decoder.greedy_step(tie), 1);
  EXPECT_EQ(decoder.greedy_step(row_with_best(3)), std::nullopt);
}

TEST(GreedyDecoder, ANanScoreNeverWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> row;
    std::int64_t best;
  };
  const Case cases[] = {
      {{nan, 0.5f, 2.0f}, 2}, {{nan, -1.0f}, 1}, {{0.5f, nan, 0.25f}, 0}, {{nan, nan}, 0}, {{-inf, nan, -inf}, 0},
  };
  for (const Case& c : cases) {
    GreedyDecoder decoder(9, 8);
    EXPECT_EQ(decoder.greedy_step(c.row), c.best);
  }
}

}  // namespace
}  // namespace quorvel::onnx
