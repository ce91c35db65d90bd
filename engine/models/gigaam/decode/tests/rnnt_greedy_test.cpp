// Transducer greedy decoding against a frame-by-frame double-precision search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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

std::vector<Emission> repeated(int32_t id, int32_t frame, int n) {
  return std::vector<Emission>(n, {id, frame});
}

// How many frames emitted several symbols but fewer than the limit, how many reached the limit,
// and the longest run of frames without an emission.
struct Coverage {
  int frames_below_limit = 0;
  int frames_at_limit = 0;
  int longest_silence = 0;
};

Coverage coverage_of(const NaiveDecoded& d, int32_t T, int32_t max_symbols) {
  Coverage c;
  int32_t last = -1;
  for (size_t k = 0; k < d.frames.size(); ++k) {
    if (d.frames[k] == last) continue;
    const auto at_frame = std::count(d.frames.begin(), d.frames.end(), d.frames[k]);
    if (at_frame == max_symbols) ++c.frames_at_limit;
    if (at_frame >= 2 && at_frame < max_symbols) ++c.frames_below_limit;
    c.longest_silence = std::max(c.longest_silence, d.frames[k] - last - 1);
    last = d.frames[k];
  }
  c.longest_silence = std::max(c.longest_silence, T - last - 1);
  return c;
}

struct RandomCase {
  const char* name;
  uint32_t seed;
  int32_t T;
  int32_t max_symbols;
  int32_t quiet_from;
  int32_t quiet_to;
  int32_t threads;  // of the encoder projection, whose rows split into chunks of 32
};

class RnntRandomTest : public testing::TestWithParam<RandomCase> {};

TEST_P(RnntRandomTest, EqualsFrameByFrameSearch) {
  const RandomCase& c = GetParam();
  const Head head = random_rnnt_head(c.seed, 12, 6, 10, 6, 1.0f);
  const std::vector<float> rows = random_rows(c.seed + 100, c.T, 12, 2.5f, c.quiet_from, c.quiet_to);
  const NaiveDecoded expected = naive_rnnt(head.host, head.dims, rows, c.T, c.max_symbols);
  ASSERT_GT(expected.min_margin, 1e-4) << "fixture too close to a tie for single precision";

  GigaamDecoded actual;
  ASSERT_EQ(decode_gigaam_rnnt(head.host, head.dims, rows.data(), c.T, c.max_symbols, c.threads, actual), 0);
  EXPECT_EQ(emissions(actual.ids, actual.frames), emissions(expected.ids, expected.frames));

  // The fixture must reach the paths under test: several symbols at one frame, and a silence
  // longer than one joint block.
  const Coverage cover = coverage_of(expected, c.T, c.max_symbols);
  if (c.max_symbols > 2) {
    EXPECT_GE(cover.frames_below_limit, 1);
  }
  if (c.quiet_to - c.quiet_from > kGigaamJointBlockFrames) {
    EXPECT_GT(cover.longest_silence, kGigaamJointBlockFrames);
  }
  EXPECT_FALSE(expected.ids.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RnntRandomTest,
                         testing::Values(RandomCase{"long_silence", 13, 120, 10, 30, 75, 3},
                                         RandomCase{"three_symbols", 12, 90, 3, 10, 50, 1},
                                         RandomCase{"one_symbol", 12, 70, 1, 20, 60, 1},
                                         RandomCase{"silence_to_end", 12, 80, 10, 40, 80, 0},
                                         RandomCase{"busy", 20, 65, 10, 0, 0, 2}),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           return std::string(info.param.name);
                         });

struct HotCase {
  const char* name;
  int32_t T;
  int32_t max_symbols;
  std::vector<Emission> hot;  // (frame, token)
  std::vector<Emission> expected;
};

std::vector<Emission> concat(std::initializer_list<std::vector<Emission>> parts) {
  std::vector<Emission> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class RnntHotFrameTest : public testing::TestWithParam<HotCase> {};

// Every prediction at a hot frame is its token: the per-frame limit alone ends the frame.
TEST_P(RnntHotFrameTest, EmitsAtItsFrames) {
  const HotCase& c = GetParam();
  const Head head = hot_frame_rnnt_head(3);
  const std::vector<float> rows = hot_rows(c.T, 3, c.hot);

  GigaamDecoded actual;
  ASSERT_EQ(decode_gigaam_rnnt(head.host, head.dims, rows.data(), c.T, c.max_symbols, 1, actual), 0);
  EXPECT_EQ(emissions(actual.ids, actual.frames), c.expected);
  const NaiveDecoded naive = naive_rnnt(head.host, head.dims, rows, c.T, c.max_symbols);
  EXPECT_EQ(emissions(naive.ids, naive.frames), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RnntHotFrameTest,
    testing::Values(
        HotCase{"all_blank", 70, 10, {}, {}}, HotCase{"no_frames", 0, 10, {}, {}},
        HotCase{"ten_then_next_frame", 8, 10, {{5, 0}}, repeated(0, 5, 10)},
        HotCase{"consecutive_hot_frames",
                8,
                10,
                {{2, 1}, {3, 2}},
                concat({repeated(1, 2, 10), repeated(2, 3, 10)})},
        HotCase{"second_block_finds_frame_43",
                50,
                10,
                {{3, 0}, {43, 1}},
                concat({repeated(0, 3, 10), repeated(1, 43, 10)})},
        HotCase{"first_frame_and_last_frame",
                33,
                2,
                {{0, 2}, {32, 0}},
                concat({repeated(2, 0, 2), repeated(0, 32, 2)})},
        HotCase{"limit_one", 40, 1, {{0, 1}, {1, 1}, {39, 2}}, {{1, 0}, {1, 1}, {2, 39}}},
        // Gaps of 1 to 55 frames, on both sides of every scan length from 1 to 32.
        HotCase{"gaps_across_scan_lengths",
                150,
                1,
                {{0, 0}, {1, 1}, {3, 2}, {6, 0}, {11, 1}, {19, 2}, {32, 0}, {53, 1}, {87, 2}, {142, 0}},
                {{0, 0}, {1, 1}, {2, 3}, {0, 6}, {1, 11}, {2, 19}, {0, 32}, {1, 53}, {2, 87}, {0, 142}}}),
    [](const testing::TestParamInfo<HotCase>& info) { return std::string(info.param.name); });

TEST(RnntGreedyTest, ClearsEarlierOutput) {
  const Head head = hot_frame_rnnt_head(3);
  GigaamDecoded out{{7, 7}, {1, 2}};
  const std::vector<float> rows = hot_rows(4, 3, {});
  ASSERT_EQ(decode_gigaam_rnnt(head.host, head.dims, rows.data(), 4, 10, 1, out), 0);
  EXPECT_TRUE(out.ids.empty());
  EXPECT_TRUE(out.frames.empty());
}

struct BadHostCase {
  const char* name;
  std::function<void(GigaamHostDecoder&)> damage;
  const char* message;
};

class RnntBadHostTest : public testing::TestWithParam<BadHostCase> {};

TEST_P(RnntBadHostTest, RefusedWithMessage) {
  Head head = random_rnnt_head(9, 4, 3, 5, 4, 0.0f);
  GetParam().damage(head.host);
  const std::vector<float> rows = random_rows(9, 6, 4, 1.0f);
  LogCapture log;
  GigaamDecoded out;
  EXPECT_EQ(decode_gigaam_rnnt(head.host, head.dims, rows.data(), 6, 10, 1, out), 1);
  EXPECT_TRUE(out.ids.empty());
  EXPECT_THAT(log.lines, testing::ElementsAre(std::string("3 ") + GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RnntBadHostTest,
    testing::Values(
        BadHostCase{"no_layer", [](GigaamHostDecoder& h) { h.lstm.clear(); },
                    "gigaam decoder (rnnt): host head shape mismatch (no predictor layer)"},
        BadHostCase{"embed", [](GigaamHostDecoder& h) { h.pred_embed.clear(); },
                    "gigaam decoder (rnnt): host head shape mismatch (pred_embed=0 expected=12)"},
        BadHostCase{"wh", [](GigaamHostDecoder& h) { h.lstm[0].wh.pop_back(); },
                    "gigaam decoder (rnnt): host head shape mismatch (lstm.0.wh=35 expected=36)"},
        BadHostCase{"embed_gates", [](GigaamHostDecoder& h) { h.embed_gates.clear(); },
                    "gigaam decoder (rnnt): host head shape mismatch (embed_gates=0 expected=48)"},
        BadHostCase{"joint_enc", [](GigaamHostDecoder& h) { h.joint_enc_w.resize(24); },
                    "gigaam decoder (rnnt): host head shape mismatch (joint_enc_w=24 expected=20)"},
        BadHostCase{"joint_out_transposed", [](GigaamHostDecoder& h) { h.joint_out_wt.pop_back(); },
                    "gigaam decoder (rnnt): host head shape mismatch (joint_out_wt=19 expected=20)"},
        BadHostCase{"joint_out_bias", [](GigaamHostDecoder& h) { h.joint_out_b.resize(5); },
                    "gigaam decoder (rnnt): host head shape mismatch (joint_out_b=5 expected=4)"}),
    [](const testing::TestParamInfo<BadHostCase>& info) { return std::string(info.param.name); });

TEST(RnntGreedyTest, RefusesBadArgumentsWithoutMessage) {
  const Head head = random_rnnt_head(9, 4, 3, 5, 4, 0.0f);
  const std::vector<float> rows = random_rows(9, 6, 4, 1.0f);
  GigaamHeadDims no_classes = head.dims;
  no_classes.joint_num_classes = 0;
  LogCapture log;
  GigaamDecoded out;
  EXPECT_EQ(decode_gigaam_rnnt(head.host, head.dims, nullptr, 6, 10, 1, out), 1);
  EXPECT_EQ(decode_gigaam_rnnt(head.host, head.dims, rows.data(), -1, 10, 1, out), 1);
  EXPECT_EQ(decode_gigaam_rnnt(head.host, head.dims, rows.data(), 6, 0, 1, out), 1);
  EXPECT_EQ(decode_gigaam_rnnt(head.host, no_classes, rows.data(), 6, 10, 1, out), 1);
  EXPECT_TRUE(log.lines.empty());
}

// The double-precision step h', c' of a layer from input x and state (h, c).
struct ReferenceStep {
  std::vector<double> h;
  std::vector<double> c;
};

ReferenceStep reference_lstm_step(const GigaamLstmHost& layer, const float* x, const std::vector<float>& h,
                                  const std::vector<float>& c, int H) {
  const auto gate = [&](int g, int j) {
    const size_t row = static_cast<size_t>(g * H + j);
    double z = layer.bias[row];
    for (int k = 0; k < H; ++k) {
      const size_t at = row * static_cast<size_t>(H) + static_cast<size_t>(k);
      z += static_cast<double>(layer.wx[at]) * x[k] +
           static_cast<double>(layer.wh[at]) * h[static_cast<size_t>(k)];
    }
    return z;
  };
  const auto sigmoid = [](double z) { return 1.0 / (1.0 + std::exp(-z)); };
  ReferenceStep out;
  for (int j = 0; j < H; ++j) {
    const double cell =
        sigmoid(gate(1, j)) * c[static_cast<size_t>(j)] + sigmoid(gate(0, j)) * std::tanh(gate(2, j));
    out.c.push_back(cell);
    out.h.push_back(sigmoid(gate(3, j)) * std::tanh(cell));
  }
  return out;
}

void expect_step(const std::vector<float>& h_out, const std::vector<float>& c_out, const ReferenceStep& ref) {
  for (size_t j = 0; j < ref.h.size(); ++j) {
    EXPECT_NEAR(c_out[j], ref.c[j], 1e-5) << j;
    EXPECT_NEAR(h_out[j], ref.h[j], 1e-5) << j;
  }
}

TEST(LstmCellTest, GatesInInputForgetCellOutputOrder) {
  const Head head = random_rnnt_head(21, 4, 5, 4, 4, 0.0f);
  const GigaamLstmHost& layer = head.host.lstm[0];
  const std::vector<float> x = random_rows(22, 1, 5, 1.0f);
  const std::vector<float> h = random_rows(23, 1, 5, 1.0f);
  const std::vector<float> c = random_rows(24, 1, 5, 2.0f);
  std::vector<float> h_out(5), c_out(5), gates(20);
  lstm_cell_step(x.data(), h.data(), c.data(), layer.wx.data(), layer.wh.data(), layer.bias.data(), 5,
                 h_out.data(), c_out.data(), gates.data());
  expect_step(h_out, c_out, reference_lstm_step(layer, x.data(), h, c, 5));
}

// The decoder's step: the embedding gates of a token in place of bias + Wx·(its embedding row).
TEST(LstmCellTest, StepFromEmbeddingGatesIsStepFromEmbedding) {
  const Head head = random_rnnt_head(31, 4, 6, 4, 5, 0.0f);
  const GigaamLstmHost& layer = head.host.lstm[0];
  const std::vector<float> h = random_rows(32, 1, 6, 1.0f);
  const std::vector<float> c = random_rows(33, 1, 6, 2.0f);
  for (int token = 0; token < 5; ++token) {
    const auto row = head.host.embed_gates.begin() + token * 24;
    std::vector<float> gates(row, row + 24);
    std::vector<float> h_out(6), c_out(6);
    lstm_cell_step_from_input(gates.data(), h.data(), c.data(), layer.wh.data(), 6, h_out.data(),
                              c_out.data());
    SCOPED_TRACE(token);
    expect_step(h_out, c_out, reference_lstm_step(layer, head.host.pred_embed.data() + token * 6, h, c, 6));
  }
}

}  // namespace
}  // namespace zelcor::gigaam::test
