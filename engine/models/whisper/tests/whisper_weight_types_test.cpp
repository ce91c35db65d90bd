// Whisper with the weight types real files use (F16 convolutions; F16, Q8_0 or Q4_K matrices and
// token embedding), loaded from GGUF and from legacy ".bin" files: the encoder and the decoder
// against the double-precision reference over the dequantised weights, within a tolerance per
// type, and both files giving the same encoder output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/whisper/whisper_graphs.h"
#include "models/whisper/whisper_model.h"
#include "reference_whisper.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_ops.h"
#include "whisper_fixture.h"
#include "zelcor.h"

namespace zelcor::whisper::test {
namespace {

constexpr int64_t kHeads = 2, kVocab = fixture::kVocabSize, kMels = 80;
constexpr int32_t kFrames = 200, kTEnc = 20;
const std::vector<int32_t> kTokens = {fixture::kSot, fixture::kFirstLanguage, fixture::kTranscribe,
                                      fixture::kNoTimestamps, 300, 301, 5000};

struct TypeCase {
  const char* name;
  ggml_type matrix;
  uint32_t d_model;  // quantised rows hold whole blocks: 32 values for Q8_0, 256 for Q4_K
  // F16 products round their activations to F16, Q8_0 and Q4_K ones quantise them to 8 bits.
  double encoder_tolerance;  // of the largest magnitude
  double decoder_tolerance;  // absolute, on log-probabilities
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

fixture::WhisperFixtureSpec spec_of(const TypeCase& c) {
  fixture::WhisperFixtureSpec spec;
  spec.d_model = c.d_model;
  spec.ffn_dim = 4 * c.d_model;  // as legacy files imply
  spec.enc_n_layers = spec.dec_n_layers = 1;
  spec.matrix_type = c.matrix;
  spec.conv_type = GGML_TYPE_F16;
  return spec;
}

// A model loaded from a file the fixture wrote, named by process (test cases run in parallel).
struct Loaded {
  template <typename Fixture>
  Loaded(const Fixture& fixture, const char* suffix)
      : path(testing::TempDir() + "whisper_types_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
             suffix) {
    fixture.write(path);
    zelcor_model_load_params lp;
    zelcor_model_load_params_init(&lp);
    lp.backend = ZELCOR_BACKEND_CPU;
    status = zelcor_model_load_file(path.c_str(), &lp, &model);
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    if (status == ZELCOR_OK) status = zelcor_session_init(model, &sp, &session);
    if (status == ZELCOR_OK) status = ensure_scheduler(whisper_session(), whisper_model(), "test");
  }
  ~Loaded() {
    zelcor_session_free(session);
    zelcor_model_free(model);
    std::remove(path.c_str());
  }
  const WhisperModel& whisper_model() const { return *static_cast<const WhisperModel*>(model); }
  WhisperSession& whisper_session() { return *static_cast<WhisperSession*>(session); }

  // Computes `graph` after `fill` uploaded its inputs.
  template <typename Fill>
  void compute(ggml_cgraph* graph, Fill fill) {
    WhisperSession& s = whisper_session();
    ggml_backend_sched_reset(s.scratch_sched);
    ASSERT_TRUE(ggml_backend_sched_alloc_graph(s.scratch_sched, graph));
    fill();
    set_backend_n_threads(s.scratch_sched, 2);
    ASSERT_EQ(ggml_backend_sched_graph_compute(s.scratch_sched, graph), GGML_STATUS_SUCCESS);
  }

  static inline int counter = 0;
  std::string path;
  zelcor_model* model = nullptr;
  zelcor_session* session = nullptr;
  int status = -1;
};

std::vector<float> read_all(const ggml_tensor* t) {
  std::vector<float> out(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, out.data(), 0, out.size() * sizeof(float));
  return out;
}

void set(ggml_tensor* t, const void* data) { ggml_backend_tensor_set(t, data, 0, ggml_nbytes(t)); }

// The largest difference over the largest reference magnitude: quantised products err in
// proportion to the size of the values around them, not to each value.
double scaled_error(const std::vector<float>& got, const Vec& want) {
  double diff = 0.0, scale = 0.0;
  for (size_t i = 0; i < got.size(); ++i) {
    diff = std::max(diff, std::abs(got[i] - want[i]));
    scale = std::max(scale, std::abs(want[i]));
  }
  return got.size() == want.size() && scale > 0.0 ? diff / scale : INFINITY;
}

// The encoder's output over kFrames frames, checked against the reference.
std::vector<float> check_encoder(Loaded& m, const TypeCase& c) {
  const std::vector<float> mel = testkit::seeded_values(5, static_cast<size_t>(kMels * kFrames), 1.0f);
  EXPECT_TRUE(new_compute_ctx(m.whisper_session(), 16u << 20));
  const WhisperNet net{m.whisper_model().weights, m.whisper_model().hp};
  const EncoderGraph g = build_encoder_graph(m.whisper_session().scratch_ctx, net, kFrames, true);
  EXPECT_NE(g.graph, nullptr);
  if (g.graph == nullptr) return {};
  m.compute(g.graph, [&] { set(g.mel_in, mel.data()); });
  std::vector<float> got = read_all(g.out);
  const Vec want = reference_encoder(HostWeights(m.whisper_model().weights), testkit::ref::to_double(mel), kMels,
                                     kFrames, c.d_model, kHeads, 4 * c.d_model);
  EXPECT_LT(scaled_error(got, want), c.encoder_tolerance);
  return got;
}

// The plain decoder's log-probabilities at every position of kTokens, checked against the reference.
void check_decoder(Loaded& m, const TypeCase& c) {
  const int32_t n = static_cast<int32_t>(kTokens.size());
  const std::vector<float> enc = testkit::seeded_values(21, static_cast<size_t>(c.d_model * kTEnc), 1.0f);
  EXPECT_TRUE(new_compute_ctx(m.whisper_session(), 16u << 20));
  const WhisperNet net{m.whisper_model().weights, m.whisper_model().hp};
  const PlainDecoderGraph g = build_decoder_graph(m.whisper_session().scratch_ctx, net, n, kTEnc, true);
  ASSERT_NE(g.graph, nullptr);
  std::vector<float> mask(static_cast<size_t>(n) * n, -1e9f);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t col = 0; col <= r; ++col) mask[static_cast<size_t>(r) * n + col] = 0.0f;
  m.compute(g.graph, [&] {
    set(g.token_ids, kTokens.data());
    set(g.encoder_out, enc.data());
    set(g.causal_mask, mask.data());
  });
  const std::vector<float> got = read_all(g.out);
  const Vec want = reference_decoder(HostWeights(m.whisper_model().weights), kTokens, testkit::ref::to_double(enc),
                                     kTEnc, c.d_model, kHeads, 4 * c.d_model, kVocab);
  double worst = 0.0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
  EXPECT_LT(worst, c.decoder_tolerance);
}

class WeightTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(WeightTypes, GgufAndLegacyFilesMatchTheReference) {
  const TypeCase& c = GetParam();
  const fixture::WhisperFixtureSpec spec = spec_of(c);
  Loaded gguf(fixture::make_whisper_fixture(spec), ".gguf");
  Loaded legacy(fixture::make_legacy_whisper_fixture(spec), ".bin");
  ASSERT_EQ(gguf.status, ZELCOR_OK);
  ASSERT_EQ(legacy.status, ZELCOR_OK);
  EXPECT_EQ(gguf.whisper_model().weights.token_embedding->type, c.matrix);
  EXPECT_EQ(legacy.whisper_model().weights.token_embedding->type, c.matrix);
  EXPECT_EQ(legacy.whisper_model().weights.conv0_w->type, GGML_TYPE_F16);
  const std::vector<float> from_gguf = check_encoder(gguf, c);
  const std::vector<float> from_legacy = check_encoder(legacy, c);
  EXPECT_EQ(from_gguf, from_legacy);
  check_decoder(gguf, c);
  check_decoder(legacy, c);
}

const TypeCase kTypeCases[] = {
    {"f16", GGML_TYPE_F16, 32, 1e-3, 1e-3},
    {"q8_0", GGML_TYPE_Q8_0, 32, 6e-3, 2.5e-2},
    {"q4_k", GGML_TYPE_Q4_K, 256, 2e-2, 1e-1},
};

INSTANTIATE_TEST_SUITE_P(Types, WeightTypes, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::whisper::test
