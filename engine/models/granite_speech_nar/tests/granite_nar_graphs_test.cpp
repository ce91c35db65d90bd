// The encoder, projector and decoder passes against the double-precision references, from the model's
// own stacked features.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/run/run_request.h"
#include "granite_nar_reference.h"
#include "models/granite_speech_nar/granite_nar_encoder.h"
#include "models/granite_speech_nar/granite_nar_features.h"
#include "models/granite_speech_nar/granite_nar_model.h"
#include "models/granite_speech_nar/granite_nar_passes.h"
#include "models/granite_speech_nar/granite_nar_projector.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::granite_nar::test {
namespace {

using fixture::GraniteNarFixtureSpec;

GraniteNarSession& nar_session(LoadedNar& m) { return *static_cast<GraniteNarSession*>(m.loaded.session); }
const GraniteNarModel& nar_model(const LoadedNar& m) { return *static_cast<const GraniteNarModel*>(m.loaded.model); }

// Stacks the features of seeded audio into the session.
void stack(LoadedNar& m, int64_t n_samples) {
  GraniteNarSession& s = nar_session(m);
  const std::vector<float> audio = testkit::seeded_values(9, static_cast<size_t>(n_samples), 0.3f);
  ASSERT_EQ(stack_mel_frames(*nar_model(m).frontend, audio.data(), n_samples, 1, s.features, s.n_frames), ZELCOR_OK);
}

Rows rows_of(const std::vector<float>& flat, size_t width) {
  Rows rows;
  for (size_t i = 0; i + width <= flat.size(); i += width) rows.emplace_back(flat.begin() + i, flat.begin() + i + width);
  return rows;
}

struct EncoderCase {
  const char* name;
  std::function<void(GraniteNarFixtureSpec&)> change;
  int64_t samples;
  int32_t frames;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class GraniteNarEncoderParity : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(GraniteNarEncoderParity, CapturesBlankProbabilitiesAndBpeLogitsMatchTheReference) {
  GraniteNarFixtureSpec spec;
  if (GetParam().change) GetParam().change(spec);
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  stack(m, GetParam().samples);
  GraniteNarSession& s = nar_session(m);
  ASSERT_EQ(s.n_frames, GetParam().frames);
  const std::vector<float> features = s.features;
  std::vector<float> importance;
  ASSERT_EQ(run_encoder(s, nar_model(m), importance), ZELCOR_OK);
  const EncoderRef want = reference_encoder(spec, features, s.n_frames);
  EXPECT_LT(worst_error(s.captures, want.captures), 1e-4);
  EXPECT_LT(worst_error(s.bpe_logits, want.bpe_logits), 1e-4);
  Vec want_importance;
  for (double p : want.blank_probs) want_importance.push_back(1.0 - p);
  EXPECT_LT(worst_error(importance, {want_importance}), 1e-4);
  release_after_run(s);
}

// 160 samples per mel frame (centred), two mel frames per stacked row; blocks of 4 rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraniteNarEncoderParity,
    ::testing::Values(
        EncoderCase{"two_captures_and_a_padded_block", nullptr, 4000, 13},
        EncoderCase{"whole_blocks", nullptr, 1120, 4},
        EncoderCase{"one_row_past_a_block", nullptr, 1440, 5},
        EncoderCase{"odd_mel_frame_dropped", nullptr, 1280, 4},
        EncoderCase{"last_layer_only",
                    [](GraniteNarFixtureSpec& s) {
                      s.layer_indices = std::vector<int32_t>{-1};
                      s.prj_num_encoder_layers = 1;
                    },
                    4000, 13},
        EncoderCase{"three_layers_capturing_the_first_twice",
                    [](GraniteNarFixtureSpec& s) {
                      s.n_layers = 3;
                      s.layer_indices = std::vector<int32_t>{0, 1, -2};
                      s.prj_num_encoder_layers = 3;
                    },
                    4000, 13}),
    [](const ::testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

TEST(GraniteNarEncoder, TwelveLayersConditionAfterTheFifthAndTapItsNeighbours) {
  GraniteNarFixtureSpec spec;
  spec.n_layers = 12;
  spec.hidden = 8;
  spec.n_heads = 1;
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  ggml_context* ctx = ggml_init({size_t{16} << 20, nullptr, true});
  const GraniteNarEncoderGraph g = build_encoder_graph(ctx, nar_model(m).weights, nar_model(m).hp, 8);
  ASSERT_NE(g.graph, nullptr);
  std::vector<std::string> names;
  for (const auto& [name, tensor] : g.taps) names.push_back(name);
  for (const char* want : {"enc.block.0.out", "enc.block.5.out", "enc.block.6.out", "enc.block.11.out"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_EQ(std::find(names.begin(), names.end(), "enc.block.4.out"), names.end());
  EXPECT_EQ(g.zero_pad, nullptr) << "8 rows fill two blocks of 4";
  ggml_free(ctx);
}

struct ProjectorCase {
  const char* name;
  std::function<void(GraniteNarFixtureSpec&)> change;
  int64_t samples;
  int32_t windows, padding, tokens, audio;
};

void PrintTo(const ProjectorCase& c, std::ostream* os) { *os << c.name; }

class GraniteNarProjectorParity : public ::testing::TestWithParam<ProjectorCase> {};

TEST_P(GraniteNarProjectorParity, AudioEmbeddingsMatchTheReference) {
  const ProjectorCase& c = GetParam();
  GraniteNarFixtureSpec spec;
  if (c.change) c.change(spec);
  LoadedNar m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  stack(m, c.samples);
  GraniteNarSession& s = nar_session(m);
  std::vector<float> importance;
  ASSERT_EQ(run_encoder(s, nar_model(m), importance), ZELCOR_OK);

  ggml_context* ctx = ggml_init({size_t{16} << 20, nullptr, true});
  const GraniteNarProjectorGraph g = build_projector_graph(ctx, nar_model(m).weights, nar_model(m).hp, s.n_frames);
  EXPECT_EQ(g.n_windows, c.windows);
  EXPECT_EQ(g.padding, c.padding);
  EXPECT_EQ(g.n_tokens, c.tokens);
  ggml_free(ctx);

  ASSERT_EQ(run_projector(s, nar_model(m)), ZELCOR_OK);
  EXPECT_EQ(s.n_audio, c.audio);
  Rows want = reference_projector(spec, rows_of(s.captures, spec.hidden * spec.prj_num_encoder_layers));
  want.resize(static_cast<size_t>(c.audio));
  // The tensor library's GELU reads a half-precision table.
  EXPECT_LT(worst_error(s.audio_embeddings, want), 2e-3);
  release_after_run(s);
}

void wide_windows(GraniteNarFixtureSpec& s) {
  s.block_size = 15;
  s.downsample_rate = 5;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraniteNarProjectorParity,
    ::testing::Values(ProjectorCase{"padded_last_window", nullptr, 4000, 4, 3, 8, 6},
                      ProjectorCase{"one_wide_window", wide_windows, 3200, 1, 5, 3, 2},
                      ProjectorCase{"audio_bounded_by_the_frames", wide_windows, 31840, 7, 5, 21, 20},
                      ProjectorCase{"half_precision_tables",
                                    [](GraniteNarFixtureSpec& s) {
                                      s.tensor_types["prj.query"] = GGML_TYPE_F16;
                                      s.tensor_types["prj.window_positions"] = GGML_TYPE_BF16;
                                    },
                                    4000, 4, 3, 8, 6}),
    [](const ::testing::TestParamInfo<ProjectorCase>& info) { return std::string(info.param.name); });

struct DecoderCase {
  const char* name;
  float logits_scaling;
  std::vector<int32_t> slots;
};

TEST(GraniteNarDecoder, SlotLogitsMatchTheBidirectionalReference) {
  const DecoderCase cases[] = {
      {"scaled_logits", 8.0f, {0, 12, 0, 40, 0, 0, 0, 0}},
      {"unit_scaling", 1.0f, {0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}},
      {"no_scaling", 0.0f, {0, 299, 0, 0, 0, 0, 0, 0}},
  };
  for (const DecoderCase& c : cases) {
    GraniteNarFixtureSpec spec;
    spec.logits_scaling = c.logits_scaling;
    LoadedNar m(spec);
    ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
    GraniteNarSession& s = nar_session(m);
    s.n_audio = 5;
    s.audio_embeddings = testkit::seeded_values(21, 5 * 16, 0.1f);
    std::vector<float> logits;
    ASSERT_EQ(run_decoder(s, nar_model(m), c.slots, logits), ZELCOR_OK) << c.name;
    const Rows want = reference_slot_logits(spec, m.file.lm, rows_of(s.audio_embeddings, 16), c.slots);
    EXPECT_LT(worst_error(logits, want), 1e-4) << c.name;
    release_after_run(s);
  }
}

}  // namespace
}  // namespace zelcor::granite_nar::test
