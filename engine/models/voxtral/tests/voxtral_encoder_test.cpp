// The Voxtral encoder and projector graphs against the double-precision reference, the batched
// encoder against the single one chunk by chunk, and the refused chunk lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "models/voxtral/voxtral_encoder.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "voxtral_fixture.h"
#include "voxtral_reference.h"
#include "voxtral_test_model.h"

namespace zelcor::voxtral::test {
namespace {

using fixture::VoxtralFixtureSpec;
using testkit::LogCapture;

constexpr int32_t kFrames = 100, kTokens = 25, kHidden = 32;

// One chunk of features, frame after frame.
std::vector<float> chunk_mel(uint64_t seed, int64_t mels) {
  return testkit::seeded_values(seed, static_cast<size_t>(mels * kFrames), 1.0f);
}

// The largest difference relative to the largest expected magnitude.
double error_to_scale(const std::vector<float>& got, const Vec& want) {
  double scale = 0.0, worst = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    scale = std::max(scale, std::abs(want[i]));
    worst = std::max(worst, std::abs(got[i] - want[i]));
  }
  return worst / scale;
}

struct Encoded {
  std::vector<float> proj, enc;
};

Encoded run_single(VoxtralTestModel& m, const std::vector<float>& mel, bool flash) {
  const VoxtralEncoderGraph g =
      build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, kFrames, flash);
  EXPECT_NE(g.graph, nullptr);
  if (g.graph == nullptr) return {};
  ggml_set_output(g.enc_out);  // kept for reading, as a tensor dump keeps it
  m.allocate(g.graph);
  set_input(g.mel_in, mel);
  m.compute(g.graph);
  return {read_output(g.out), read_output(g.enc_out)};
}

// How the fixture's weights are stored, the attention form and the agreement they allow.
struct NumericCase {
  const char* name;
  ggml_type conv_type, matrix_type;
  uint32_t d_model;
  bool flash;
  double tolerance;
};

void PrintTo(const NumericCase& c, std::ostream* os) { *os << c.name; }

class EncoderAndProjector : public ::testing::TestWithParam<NumericCase> {};

TEST_P(EncoderAndProjector, MatchTheReference) {
  const NumericCase& c = GetParam();
  VoxtralFixtureSpec spec;
  spec.conv_type = c.conv_type;
  spec.matrix_type = c.matrix_type;
  spec.enc_d_model = c.d_model;
  spec.enc_ffn_dim = 2 * c.d_model;
  const fixture::VoxtralFixture fx = fixture::make_voxtral_fixture(spec);
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const std::vector<float> mel = chunk_mel(7, spec.num_mel_bins);
  const Encoded got = run_single(m, mel, c.flash);
  const ReferenceEncoding want = reference_encoder(spec, fx, testkit::ref::to_double(mel));
  ASSERT_EQ(got.enc.size(), want.enc.size());
  ASSERT_EQ(got.proj.size(), want.proj.size());
  EXPECT_LT(error_to_scale(got.enc, want.enc), c.tolerance);
  EXPECT_LT(error_to_scale(got.proj, want.proj), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Weights, EncoderAndProjector,
    ::testing::Values(NumericCase{"F32Explicit", GGML_TYPE_F32, GGML_TYPE_F32, 16, false, 1e-4},
                      NumericCase{"F32Flash", GGML_TYPE_F32, GGML_TYPE_F32, 16, true, 1e-4},
                      NumericCase{"F16KernelsQ8_0Matrices", GGML_TYPE_F16, GGML_TYPE_Q8_0, 32, true, 3e-2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoxtralEncoderGraph, NamesItsTensorsAndShapes) {
  VoxtralTestModel m(fixture::make_voxtral_fixture({}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const VoxtralEncoderGraph g =
      build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, kFrames, true);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(g.mel_in), "enc.mel.in");
  EXPECT_EQ(g.mel_in->ne[0], 16);
  EXPECT_EQ(g.mel_in->ne[1], kFrames);
  EXPECT_STREQ(ggml_get_name(g.out), "proj.out");
  EXPECT_EQ(g.out->ne[0], kHidden);
  EXPECT_EQ(g.out->ne[1], kTokens);
  EXPECT_STREQ(ggml_get_name(g.enc_out), "enc.out");
  EXPECT_EQ(g.enc_out->ne[0], 16);
  EXPECT_EQ(g.enc_out->ne[1], 50);
  ASSERT_EQ(g.blocks.size(), 2u);
  EXPECT_STREQ(ggml_get_name(g.blocks[1]), "enc.block.1.out");
  EXPECT_EQ(g.blocks[1]->ne[1], 50);
}

TEST(VoxtralBatchedEncoder, EqualsTheSingleEncoderForEveryChunk) {
  const VoxtralFixtureSpec spec;
  VoxtralTestModel m(fixture::make_voxtral_fixture(spec));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  constexpr int32_t kChunks = 3;
  std::vector<float> all;
  std::vector<std::vector<float>> single;
  for (int32_t c = 0; c < kChunks; ++c) {
    const std::vector<float> mel = chunk_mel(20 + static_cast<uint64_t>(c), spec.num_mel_bins);
    all.insert(all.end(), mel.begin(), mel.end());
    single.push_back(run_single(m, mel, true).proj);
  }
  const VoxtralBatchedEncoderGraph g =
      build_encoder_graph_batched(m.fresh_ctx(), m.model().weights, m.model().hp, kFrames, kChunks, true);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(g.mel_in), "enc.mel.in.batched");
  EXPECT_STREQ(ggml_get_name(g.out), "proj.out.batched");
  ASSERT_EQ(g.out->ne[0], kHidden);
  ASSERT_EQ(g.out->ne[1], kTokens);
  ASSERT_EQ(g.out->ne[2], kChunks);
  m.allocate(g.graph);
  set_input(g.mel_in, all);
  m.compute(g.graph);
  const std::vector<float> batched = read_output(g.out);
  const size_t per_chunk = static_cast<size_t>(kHidden) * kTokens;
  for (int32_t c = 0; c < kChunks; ++c) {
    const std::vector<float> part(batched.begin() + c * per_chunk, batched.begin() + (c + 1) * per_chunk);
    EXPECT_LT(error_to_scale(part, testkit::ref::to_double(single[static_cast<size_t>(c)])), 1e-6)
        << "chunk " << c;
  }
}

// Chunk lengths the builders refuse, with their messages.
struct RefusalCase {
  const char* name;
  bool batched;
  int32_t frames, chunks;
  bool flash;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class EncoderRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EncoderRefusal, LeavesNoGraph) {
  const RefusalCase& c = GetParam();
  VoxtralTestModel m(fixture::make_voxtral_fixture({}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const LogCapture log;
  const VoxtralModel& model = m.model();
  if (c.batched) {
    const VoxtralBatchedEncoderGraph g =
        build_encoder_graph_batched(m.fresh_ctx(), model.weights, model.hp, c.frames, c.chunks, c.flash);
    EXPECT_EQ(g.graph, nullptr);
    EXPECT_EQ(g.mel_in, nullptr);
    EXPECT_EQ(g.out, nullptr);
  } else {
    const VoxtralEncoderGraph g =
        build_encoder_graph(m.fresh_ctx(), model.weights, model.hp, c.frames, c.flash);
    EXPECT_EQ(g.graph, nullptr);
    EXPECT_EQ(g.mel_in, nullptr);
    EXPECT_EQ(g.out, nullptr);
    EXPECT_TRUE(g.blocks.empty());
  }
  EXPECT_TRUE(log.contains(c.message)) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, EncoderRefusal,
    ::testing::Values(
        RefusalCase{"NoFrames", false, 0, 1, true,
                    "voxtral encoder: invalid n_mel_frames=0 (must be positive even)"},
        RefusalCase{"OddFrames", false, 99, 1, true,
                    "voxtral encoder: invalid n_mel_frames=99 (must be positive even)"},
        RefusalCase{
            "TwoFramesShort", false, 98, 1, false,
            "voxtral encoder: T_enc=49 != max_source_positions=50 (mel must be padded to 100 frames)"},
        RefusalCase{
            "TwoFramesLong", false, 102, 1, true,
            "voxtral encoder: T_enc=51 != max_source_positions=50 (mel must be padded to 100 frames)"},
        RefusalCase{"BatchedWithoutFlash", true, 100, 2, false,
                    "voxtral encoder(batched): invalid arg (n_mel_frames=100, n_chunks=2, use_flash=0)"},
        RefusalCase{"BatchedWithoutChunks", true, 100, 0, true,
                    "voxtral encoder(batched): invalid arg (n_mel_frames=100, n_chunks=0, use_flash=1)"},
        RefusalCase{"BatchedOddFrames", true, 101, 2, true,
                    "voxtral encoder(batched): invalid arg (n_mel_frames=101, n_chunks=2, use_flash=1)"},
        RefusalCase{"BatchedTwoFramesShort", true, 98, 2, true,
                    "voxtral encoder(batched): T_enc=49 != max_source_positions=50"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::voxtral::test
