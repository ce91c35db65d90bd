// The decoder over a prompt with the audio spliced in: greedy tokens against the double-precision
// reference, in one prefill and in chunks of it; a step graph that grows past its first rows
// against one sized for the whole budget; and the graphs' refusals under the decoder's names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/lm/single_sequence_graphs.h"
#include "models/voxtral/voxtral_decode.h"
#include "models/voxtral/voxtral_encode.h"
#include "models/voxtral/voxtral_prompt.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_decoder.h"
#include "voxtral_fixture.h"
#include "voxtral_run_support.h"
#include "voxtral_test_model.h"

namespace zelcor::voxtral::test {
namespace {

using fixture::VoxtralFixtureSpec;
namespace ref = testkit::ref;

// Sets an environment variable for the scope.
class ScopedVoxtralEnv {
 public:
  ScopedVoxtralEnv(const char* name, const char* value) : name_(name) {
    if (value != nullptr) setenv(name, value, 1);
  }
  ~ScopedVoxtralEnv() { unsetenv(name_); }
  ScopedVoxtralEnv(const ScopedVoxtralEnv&) = delete;
  ScopedVoxtralEnv& operator=(const ScopedVoxtralEnv&) = delete;

 private:
  const char* name_;
};

// A random-weight model with F32 cache cells and plain attention, its session holding the audio
// embeddings of half a second of tone and the French transcription prompt around them.
class VoxtralDecode : public ::testing::Test {
 protected:
  void prepare(const VoxtralFixtureSpec& spec) {
    fx_ = fixture::make_voxtral_fixture(spec);
    m_ = std::make_unique<VoxtralTestModel>(fx_);
    ASSERT_EQ(m_->load_status(), ZELCOR_OK);
    VoxtralSession& s = m_->session();
    s.kv_cache_type = 1;
    s.decoder_flash = false;
    s.encoder_flash = false;
    const std::vector<float> audio = voxtral_tone(8000);
    int32_t n_chunks = 0, n_frames = 0;
    ASSERT_EQ(compute_chunk_features(model(), audio.data(), 8000, 1, "test", s.mel, n_chunks, n_frames),
              ZELCOR_OK);
    ASSERT_EQ(encode_chunks(s, model(), n_frames, n_chunks), ZELCOR_OK);
    const zelcor_run_params params = voxtral_params(ZELCOR_TASK_TRANSCRIBE, "fr");
    ASSERT_EQ(build_prompt(model(), "", &params, kAudio, prompt_), ZELCOR_OK);
  }

  const VoxtralModel& model() const { return m_->model(); }

  // A fresh cache sized by the decode, then the decode: the tokens.
  std::vector<int32_t> decode(int32_t context, int32_t budget, int32_t reserve) {
    m_->session().cache.release();
    const SingleDecodeSetup setup = decode_setup(m_->session(), model(), context, budget, reserve);
    SingleDecodeOutcome out;
    EXPECT_EQ(
        decode_single_sequence(setup, prompt_.ids, prompt_.prefix, m_->session().audio.data(), kAudio, out),
        ZELCOR_OK);
    return out.tokens;
  }

  // The prompt's rows as the reference takes them: token embeddings with the audio rows in place.
  std::vector<ref::Vec> reference_rows() const {
    std::vector<ref::Vec> rows = ref::embed_tokens(fx_.lm, spec_dims_, prompt_.ids);
    const size_t hidden = static_cast<size_t>(model().hp.hidden_size);
    for (int32_t a = 0; a < kAudio; ++a) {
      const float* row = m_->session().audio.data() + static_cast<size_t>(a) * hidden;
      rows[static_cast<size_t>(prompt_.prefix + a)] = ref::Vec(row, row + hidden);
    }
    return rows;
  }
  static constexpr int32_t kAudio = 25;
  ref::DecoderDims spec_dims_ = VoxtralFixtureSpec{}.decoder;
  fixture::VoxtralFixture fx_;
  std::unique_ptr<VoxtralTestModel> m_;
  VoxtralPrompt prompt_;
};

// The prompt has 3 ids before 25 audio rows and the ids of "lang:fr" and two controls after them;
// chunks of 7 rows put two chunks wholly inside the audio, chunks of 1 row one row at a time.
TEST_F(VoxtralDecode, GreedyTokensEqualTheReferenceInOnePrefillAndInChunks) {
  ASSERT_NO_FATAL_FAILURE(prepare({}));
  constexpr int32_t kTokens = 6;
  const std::vector<int32_t> want =
      ref::greedy_decode(fx_.lm, spec_dims_, reference_rows(), model().hp.eos_id, kTokens);
  ASSERT_FALSE(want.empty());
  for (const char* chunk : {static_cast<const char*>(nullptr), "7", "16", "1"}) {
    SCOPED_TRACE(chunk != nullptr ? chunk : "one prefill");
    const ScopedVoxtralEnv env("ZELCOR_PREFILL_CHUNK", chunk);
    EXPECT_EQ(decode(1024, kTokens, 0), want);
    EXPECT_EQ(m_->session().cache.n_filled, static_cast<int32_t>(prompt_.ids.size() + want.size()) - 1);
  }
}

// With the guard off random weights run to the budget: 1100 positions in all, past the first step
// graph's 1024 rows, on a cache that starts at 1024 and grows, against one of 1100 from the start.
TEST_F(VoxtralDecode, AGrownStepGraphAndCacheDecodeAsOnesSizedForTheWholeBudget) {
  VoxtralFixtureSpec spec;
  constexpr int32_t kContext = 1100;
  spec.decoder.hp.rope_n_ctx_orig = kContext;
  spec_dims_ = spec.decoder;
  ASSERT_NO_FATAL_FAILURE(prepare(spec));
  const ScopedVoxtralEnv guard("ZELCOR_NO_REPETITION_GUARD", "1");
  const int32_t budget = kContext - static_cast<int32_t>(prompt_.ids.size());
  const std::vector<int32_t> whole = decode(kContext, budget, 0);
  EXPECT_EQ(m_->session().cache.n_ctx, kContext);
  const std::vector<int32_t> grown = decode(kContext, budget, 448);
  EXPECT_EQ(m_->session().cache.n_ctx, kContext) << "grown from 1024";
  ASSERT_EQ(grown.size(), static_cast<size_t>(budget)) << "no end token within the budget";
  EXPECT_EQ(grown, whole);
}

TEST(VoxtralDecoderGraphs, RefusalsNameTheDecoder) {
  const fixture::VoxtralFixture fx = fixture::make_voxtral_fixture({});
  VoxtralTestModel m(fx);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const DecoderWeights& w = m.model().weights.decoder;
  const CausalLmHparams hp = decoder_hparams(m.model().hp);
  const KvCache& cache = m.session().cache;
  testkit::LogCapture log;
  const PrefillGraph short_prompt =
      build_prefill_graph(m.fresh_ctx(), w, hp, cache, {31, 25, 3, 2}, true, true, "voxtral decoder");
  EXPECT_EQ(short_prompt.graph, nullptr);
  EXPECT_TRUE(log.contains("voxtral decoder: prefix_len(3) + T_enc(25) + suffix_len(2) != T_prompt(31)"))
      << testing::PrintToString(log.lines());
  const StepGraph wide = build_step_graph(m.fresh_ctx(), w, hp, cache, 8192, true, "voxtral step");
  EXPECT_EQ(wide.graph, nullptr);
  EXPECT_TRUE(log.contains("voxtral step: max_n_kv=8192 exceeds kv_cache.n_ctx=4096"))
      << testing::PrintToString(log.lines());
  const PrefillGraph fits =
      build_prefill_graph(m.fresh_ctx(), w, hp, cache, {30, 25, 3, 2}, true, true, "voxtral decoder");
  EXPECT_NE(fits.graph, nullptr);
}

}  // namespace
}  // namespace zelcor::voxtral::test
