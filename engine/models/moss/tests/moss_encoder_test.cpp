// The MOSS encoder and adaptor graphs against the double-precision reference, their refusals, and
// the encode pass over fixed-length chunks with the frames of real audio kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/moss/moss_encode.h"
#include "models/moss/moss_encoder.h"
#include "moss_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_audio_encoder.h"

namespace zelcor::moss::test {
namespace {

namespace ref = testkit::ref;
using fixture::MossFixtureSpec;
using ref::Vec;
using testkit::LogCapture;

// A fixture loaded with one session whose scheduler computes graphs.
class MossEncoderModel {
 public:
  explicit MossEncoderModel(const MossFixtureSpec& spec)
      : spec_(spec), fx_(fixture::make_moss_fixture(spec)), loaded_(fx_.file, 2) {
    if (loaded_.load_status == ZELCOR_OK) {
      EXPECT_EQ(ensure_scheduler(session(), model(), "test"), ZELCOR_OK);
    }
  }

  zelcor_status load_status() const { return loaded_.load_status; }
  const MossModel& model() const { return *static_cast<const MossModel*>(loaded_.model); }
  MossSession& session() { return *static_cast<MossSession*>(loaded_.session); }
  const fixture::MossFixture& fx() const { return fx_; }
  const MossFixtureSpec& spec() const { return spec_; }

  ggml_context* fresh_ctx() {
    EXPECT_TRUE(new_compute_ctx(session(), kEncodeContextBytes));
    return session().scratch_ctx;
  }
  // Allocates, fills the one input and computes.
  void compute(ggml_cgraph* graph, ggml_tensor* input, const std::vector<float>& values) {
    ggml_backend_sched_reset(session().scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(session().scratch_sched, graph));
    ASSERT_EQ(values.size(), static_cast<size_t>(ggml_nelements(input)));
    ggml_backend_tensor_set(input, values.data(), 0, ggml_nbytes(input));
    set_backend_n_threads(session().scratch_sched, 2);
    ASSERT_EQ(ggml_backend_sched_graph_compute(session().scratch_sched, graph), GGML_STATUS_SUCCESS);
  }

 private:
  MossFixtureSpec spec_;
  fixture::MossFixture fx_;
  testkit::LoadedModel loaded_;
};

std::vector<float> moss_read(const ggml_tensor* t) {
  std::vector<float> out(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, out.data(), 0, ggml_nbytes(t));
  return out;
}

ref::TensorValues moss_weights(const fixture::MossFixture& fx) {
  return [&fx](const std::string& name) { return ref::to_double(fx.values.at(name)); };
}

// Features band after band ([mels][frames]) to frames of mels values, as the reference takes them.
Vec frames_of(const std::vector<float>& bands, int64_t mels, int64_t frames) {
  Vec out(static_cast<size_t>(mels * frames));
  for (int64_t m = 0; m < mels; ++m)
    for (int64_t t = 0; t < frames; ++t) out[t * mels + m] = bands[m * frames + t];
  return out;
}

Vec reference_moss_encoder(const MossEncoderModel& m, const std::vector<float>& bands, int64_t frames) {
  const MossFixtureSpec& s = m.spec();
  const ref::AudioEncoderDims dims{s.num_mel_bins, s.enc_d_model, s.enc_ffn_dim, s.enc_n_heads,
                                   s.enc_n_layers};
  return ref::reference_audio_encoder(moss_weights(m.fx()), dims, "enc.final_norm",
                                      frames_of(bands, s.num_mel_bins, frames), frames);
}

// Joins merge frames per token, then LayerNorm(fc2(SiLU(fc1 x))) with the decoder's eps.
Vec reference_moss_adaptor(const MossEncoderModel& m, const Vec& frames, int64_t n_frames) {
  const MossFixtureSpec& s = m.spec();
  const ref::TensorValues w = moss_weights(m.fx());
  const int64_t merged = int64_t{s.enc_d_model} * s.audio_merge_size, tokens = n_frames / s.audio_merge_size;
  const int64_t h = s.decoder.d_model;
  Vec x = ref::silu(ref::affine(frames, tokens, merged, w("adaptor.fc1.weight"), h, w("adaptor.fc1.bias")));
  x = ref::affine(x, tokens, h, w("adaptor.fc2.weight"), h, w("adaptor.fc2.bias"));
  return ref::layer_norm_affine(x, h, w("adaptor.norm_out.weight"), w("adaptor.norm_out.bias"),
                                s.decoder.hp.rms_eps);
}

struct MossEncoderCase {
  const char* name;
  int32_t frames;
  bool flash;
  ggml_type conv_type, matrix_type;
  double tolerance;
};

void PrintTo(const MossEncoderCase& c, std::ostream* os) { *os << c.name; }

class MossEncoderGraphs : public ::testing::TestWithParam<MossEncoderCase> {};

TEST_P(MossEncoderGraphs, EncoderAndAdaptorMatchTheReference) {
  const MossEncoderCase& c = GetParam();
  MossFixtureSpec spec;
  spec.conv_type = c.conv_type;
  spec.matrix_type = c.matrix_type;
  MossEncoderModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const std::vector<float> bands = testkit::seeded_values(11, static_cast<size_t>(16 * c.frames), 1.0f);
  const MossEncoderGraph enc =
      build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, c.frames, c.flash);
  ASSERT_NE(enc.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(enc.out), "enc.ln_post.out");
  EXPECT_STREQ(ggml_get_name(enc.block_last), "enc.block.1.out");
  m.compute(enc.graph, enc.mel_in, bands);
  const std::vector<float> frames = moss_read(enc.out);
  const Vec want = reference_moss_encoder(m, bands, c.frames);
  EXPECT_LT(ref::peak_scaled_error(frames, want), c.tolerance);

  const MossAdaptorGraph ad =
      build_adaptor_graph(m.fresh_ctx(), m.model().weights, m.model().hp, c.frames / 2);
  ASSERT_NE(ad.graph, nullptr);
  EXPECT_EQ(ad.n_tokens, c.frames / 4);
  EXPECT_STREQ(ggml_get_name(ad.out), "enc.adaptor.out");
  m.compute(ad.graph, ad.merge_in, frames);
  EXPECT_LT(ref::peak_scaled_error(moss_read(ad.out),
                                   reference_moss_adaptor(m, ref::to_double(frames), c.frames / 2)),
            c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MossEncoderGraphs,
    ::testing::Values(MossEncoderCase{"full_chunk", 100, false, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
                      MossEncoderCase{"full_chunk_flash", 100, true, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
                      // Fewer frames than the position table: its first rows are added.
                      MossEncoderCase{"short_chunk", 60, false, GGML_TYPE_F32, GGML_TYPE_F32, 1e-4},
                      MossEncoderCase{"f16_weights", 100, true, GGML_TYPE_F16, GGML_TYPE_F16, 2e-2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MossEncoderGraph, RefusesFrameCountsItCannotTake) {
  MossEncoderModel m({});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  struct Case {
    int32_t frames;
    const char* message;
  };
  for (const Case& c :
       {Case{99, "moss encoder: invalid n_mel_frames=99"}, Case{0, "moss encoder: invalid n_mel_frames=0"},
        Case{102, "moss encoder: T_enc=51 exceeds max_source_positions=50"}}) {
    LogCapture log;
    const MossEncoderGraph g =
        build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, c.frames, true);
    EXPECT_EQ(g.graph, nullptr);
    EXPECT_TRUE(log.contains(c.message)) << c.message;
  }
  for (int32_t frames : {0, 3, -2}) {
    LogCapture log;
    const MossAdaptorGraph g = build_adaptor_graph(m.fresh_ctx(), m.model().weights, m.model().hp, frames);
    EXPECT_EQ(g.graph, nullptr);
    EXPECT_TRUE(log.contains("moss adaptor: invalid T_trim=" + std::to_string(frames) + " (merge=2)"));
  }
}

TEST(MossEncoderGraph, OneLayerHasNoLastBlockTap) {
  MossFixtureSpec spec;
  spec.enc_n_layers = 1;
  MossEncoderModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const MossEncoderGraph g = build_encoder_graph(m.fresh_ctx(), m.model().weights, m.model().hp, 100, true);
  ASSERT_NE(g.graph, nullptr);
  EXPECT_STREQ(ggml_get_name(g.block_first), "enc.block.0.out");
  EXPECT_EQ(g.block_last, nullptr);
  const std::vector<float> bands = testkit::seeded_values(5, 16 * 100, 1.0f);
  m.compute(g.graph, g.mel_in, bands);
  EXPECT_LT(ref::peak_scaled_error(moss_read(g.out), reference_moss_encoder(m, bands, 100)), 1e-4);
}

TEST(MossChunkTokens, OneTokenPerMergedPairOfHops) {
  MossHparams hp;
  hp.hop_length = 160;
  hp.audio_merge_size = 2;
  struct Case {
    int64_t samples;
    int32_t tokens;
  };
  for (const Case& c : {Case{0, 0}, Case{-5, 0}, Case{1, 1}, Case{640, 1}, Case{641, 2}, Case{6400, 10},
                        Case{16000, 25}, Case{16001, 26}}) {
    EXPECT_EQ(chunk_token_count(c.samples, hp), c.tokens) << c.samples;
  }
  hp.hop_length = 0;
  EXPECT_EQ(chunk_token_count(16000, hp), 0);
}

// The reference embeddings of an utterance: each 1 s chunk zero-padded, its features from the
// model's front end, the reference encoder, the frames of real audio kept, then the adaptor.
Vec reference_utterance(const MossEncoderModel& m, const std::vector<float>& samples) {
  const int64_t chunk = 16000, d = m.spec().enc_d_model;
  Vec kept;
  for (size_t begin = 0; begin < samples.size(); begin += chunk) {
    const size_t real = std::min<size_t>(samples.size() - begin, chunk);
    std::vector<float> padded(chunk, 0.0f);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(begin), real, padded.begin());
    std::vector<float> bands;
    int32_t mels = 0, frames = 0;
    EXPECT_EQ(m.model().frontend->compute(padded.data(), padded.size(), bands, mels, frames, 1, 0), 0);
    const Vec enc = reference_moss_encoder(m, bands, frames);
    const int64_t keep = int64_t{chunk_token_count(static_cast<int64_t>(real), m.model().hp)} * 2;
    kept.insert(kept.end(), enc.begin(), enc.begin() + keep * d);
  }
  return reference_moss_adaptor(m, kept, static_cast<int64_t>(kept.size()) / d);
}

TEST(MossEncode, KeepsTheFramesOfRealAudioInEveryChunk) {
  MossEncoderModel m({});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  struct Case {
    size_t samples;
    int32_t tokens;
  };
  for (const Case& c : {Case{6400, 10}, Case{19200, 30}, Case{16000, 25}}) {
    SCOPED_TRACE(c.samples);
    const std::vector<float> samples = testkit::seeded_values(c.samples, c.samples, 0.5f);
    std::vector<float> embeddings;
    int32_t tokens = 0;
    int64_t mel_us = 0, encode_us = 0;
    ASSERT_EQ(encode(m.session(), m.model(), samples.data(), static_cast<int32_t>(c.samples), true,
                     embeddings, tokens, mel_us, encode_us),
              ZELCOR_OK);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_GT(mel_us, 0);
    EXPECT_GT(encode_us, 0);
    ASSERT_EQ(embeddings.size(), static_cast<size_t>(c.tokens) * 32);
    EXPECT_LT(ref::peak_scaled_error(embeddings, reference_utterance(m, samples)), 1e-4);
  }
}

TEST(MossEncode, RefusesNoSamplesAndAnOddFrameCount) {
  MossEncoderModel m({});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  std::vector<float> embeddings;
  int32_t tokens = -1;
  int64_t mel_us = 0, encode_us = 0;
  const std::vector<float> samples(3200, 0.1f);
  {
    LogCapture log;
    EXPECT_EQ(encode(m.session(), m.model(), samples.data(), 0, false, embeddings, tokens, mel_us, encode_us),
              ZELCOR_ERR_GGUF_LOAD);
    EXPECT_TRUE(log.contains("moss encode: bad T_trim_total=0"));
    EXPECT_EQ(tokens, 0);
  }
  // A normalisation that keeps the centred front end's last frame gives 101 frames per chunk.
  MossFixtureSpec spec;
  spec.normalize = "per_feature";
  MossEncoderModel odd(spec);
  ASSERT_EQ(odd.load_status(), ZELCOR_OK);
  LogCapture log;
  EXPECT_EQ(
      encode(odd.session(), odd.model(), samples.data(), 3200, false, embeddings, tokens, mel_us, encode_us),
      ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("moss encoder: invalid n_mel_frames=101"));
}

}  // namespace
}  // namespace zelcor::moss::test
