// CTC greedy decoding: the collapse table, a random head against a double-precision search, and
// the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "head_fixtures.h"
#include "log_capture.h"
#include "models/gigaam/decode/gigaam_decode.h"
#include "naive_decoders.h"
#include "emissions.h"

namespace zelcor::gigaam::test {
namespace {

constexpr int32_t a = 0;
constexpr int32_t b = 1;
constexpr int32_t blank = 2;

struct CollapseCase {
  const char* name;
  std::vector<int32_t> frame_tokens;
  std::vector<Emission> expected;
};

class CtcCollapseTest : public testing::TestWithParam<CollapseCase> {};

TEST_P(CtcCollapseTest, EmitsChangesThatAreNotBlank) {
  const CollapseCase& c = GetParam();
  const Head head = identity_ctc_head(3);
  const auto T = static_cast<int32_t>(c.frame_tokens.size());
  std::vector<std::pair<int32_t, int32_t>> hot;
  for (int32_t t = 0; t < T; ++t) hot.emplace_back(t, c.frame_tokens[static_cast<size_t>(t)]);
  const std::vector<float> rows = hot_rows(T, 3, hot);

  GigaamDecoded out;
  ASSERT_EQ(decode_gigaam_ctc(head.host, head.dims, rows.data(), T, out), 0);
  EXPECT_EQ(emissions(out.ids, out.frames), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtcCollapseTest,
    testing::Values(CollapseCase{"blank_between_equal_tokens", {a, a, blank, a}, {{a, 0}, {a, 3}}},
                    CollapseCase{"repeat_then_change", {a, a, b}, {{a, 0}, {b, 2}}},
                    CollapseCase{"all_blank", {blank, blank, blank}, {}},
                    CollapseCase{"leading_blank_and_runs",
                                 {blank, b, b, blank, blank, b, a, a},
                                 {{b, 1}, {b, 5}, {a, 6}}},
                    CollapseCase{"single_frame", {b}, {{b, 0}}}),
    [](const testing::TestParamInfo<CollapseCase>& info) { return std::string(info.param.name); });

TEST(CtcGreedyTest, RandomHeadEqualsDoublePrecisionSearch) {
  const Head head = random_ctc_head(5, 16, 9);
  const std::vector<float> rows = random_rows(6, 80, 16, 1.5f);
  const NaiveDecoded expected = naive_ctc(head.host, head.dims, rows, 80);
  ASSERT_GT(expected.min_margin, 1e-4) << "fixture too close to a tie for single precision";
  ASSERT_GT(expected.ids.size(), 10u);

  GigaamDecoded out;
  ASSERT_EQ(decode_gigaam_ctc(head.host, head.dims, rows.data(), 80, out), 0);
  EXPECT_EQ(emissions(out.ids, out.frames), emissions(expected.ids, expected.frames));
}

TEST(CtcGreedyTest, OneClassIsAllBlank) {
  const Head head = identity_ctc_head(1);
  const std::vector<float> rows(4, 1.0f);
  GigaamDecoded out{{3}, {0}};
  ASSERT_EQ(decode_gigaam_ctc(head.host, head.dims, rows.data(), 4, out), 0);
  EXPECT_TRUE(out.ids.empty());
  EXPECT_TRUE(out.frames.empty());
}

TEST(CtcGreedyTest, RefusesBadArgumentsWithoutMessage) {
  const Head head = identity_ctc_head(3);
  const std::vector<float> rows = hot_rows(2, 3, {{0, a}, {1, b}});
  GigaamHeadDims no_width = head.dims;
  no_width.d_model = 0;
  GigaamHeadDims no_classes = head.dims;
  no_classes.head_num_classes = 0;
  LogCapture log;
  GigaamDecoded out;
  EXPECT_EQ(decode_gigaam_ctc(head.host, head.dims, nullptr, 2, out), 1);
  EXPECT_EQ(decode_gigaam_ctc(head.host, head.dims, rows.data(), 0, out), 1);
  EXPECT_EQ(decode_gigaam_ctc(head.host, no_width, rows.data(), 2, out), 1);
  EXPECT_EQ(decode_gigaam_ctc(head.host, no_classes, rows.data(), 2, out), 1);
  EXPECT_TRUE(log.lines.empty());
}

struct MismatchCase {
  const char* name;
  size_t weight_values;
  size_t bias_values;
  const char* message;
};

class CtcMismatchTest : public testing::TestWithParam<MismatchCase> {};

TEST_P(CtcMismatchTest, RefusedWithMessage) {
  Head head = identity_ctc_head(3);
  head.host.ctc_w.resize(GetParam().weight_values);
  head.host.ctc_b.resize(GetParam().bias_values);
  const std::vector<float> rows = hot_rows(2, 3, {{0, a}, {1, b}});
  LogCapture log;
  GigaamDecoded out;
  EXPECT_EQ(decode_gigaam_ctc(head.host, head.dims, rows.data(), 2, out), 1);
  EXPECT_TRUE(out.ids.empty());
  EXPECT_THAT(log.lines, testing::ElementsAre(std::string("3 ") + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtcMismatchTest,
    testing::Values(
        MismatchCase{
            "weight_short", 6, 3,
            "gigaam decoder (ctc): host head shape mismatch (ctc_w=6 expected=9, ctc_b=3 expected=3)"},
        MismatchCase{
            "bias_long", 9, 4,
            "gigaam decoder (ctc): host head shape mismatch (ctc_w=9 expected=9, ctc_b=4 expected=3)"},
        MismatchCase{
            "both_empty", 0, 0,
            "gigaam decoder (ctc): host head shape mismatch (ctc_w=0 expected=9, ctc_b=0 expected=3)"}),
    [](const testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::gigaam::test
