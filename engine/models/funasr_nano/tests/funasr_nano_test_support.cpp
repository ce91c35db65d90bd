#include "funasr_nano_test_support.h"

namespace zelcor::funasr_nano::test {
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
