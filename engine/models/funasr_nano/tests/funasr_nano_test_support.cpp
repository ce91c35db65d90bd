#include "funasr_nano_test_support.h"

namespace zelcor::funasr_nano::test {
namespace {

zelcor_session_params nano_session_params(int32_t kv_cache_type, int32_t n_ctx) {
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = 1;
  sp.kv_cache_type = kv_cache_type;
  sp.n_ctx = n_ctx;
  return sp;
}

}  // namespace

LoadedNano::LoadedNano(const testkit::GgufFixture& fixture, int32_t kv_cache_type, int32_t n_ctx)
    : loaded_(fixture, nano_session_params(kv_cache_type, n_ctx)) {}

std::vector<float> noise(int n_samples, uint64_t seed) {
  return testkit::seeded_values(seed, static_cast<size_t>(n_samples), 0.3f);
}

int samples_for_frames(int32_t frames) {
  // Frames of the filterbank: 1 + (n - 400) / 160; LFR rows: ceil(frames / 2) with lfr_n 2.
  const int fbank_frames = 2 * frames - 1;
  return 400 + 160 * (fbank_frames - 1);
}

fixture::FunAsrNanoFixtureSpec scripted(const std::vector<std::string>& words) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  fixture::FunAsrNanoFixtureSpec spec;
  spec.script.push_back(tokens.id("\n"));
  for (const std::string& w : words) spec.script.push_back(tokens.id(w));
  return spec;
}

}  // namespace zelcor::funasr_nano::test
