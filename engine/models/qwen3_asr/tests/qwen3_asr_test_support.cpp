#include "qwen3_asr_test_support.h"

#include <cmath>
#include <numbers>

namespace zelcor::qwen3_asr::test {
ReferenceEncoderDims reference_dims(const fixture::Qwen3AsrFixtureSpec& s) {
  ReferenceEncoderDims d;
  d.n_layers = s.enc_layers;
  d.d_model = s.d_model;
  d.n_heads = s.enc_heads;
  d.ffn_dim = s.ffn_dim;
  d.mel_bins = s.mel_bins;
  d.channels = s.conv_channels;
  d.n_window = s.n_window;
  d.output_dim = s.hidden;
  return d;
}

std::vector<float> seeded_mel(uint32_t mel_bins, int32_t n_frames, uint64_t seed) {
  return testkit::seeded_values(seed, static_cast<size_t>(mel_bins) * static_cast<size_t>(n_frames), 1.0f);
}

std::vector<float> tone(int n_samples, double hz) {
  std::vector<float> samples(static_cast<size_t>(n_samples));
  for (int i = 0; i < n_samples; ++i)
    samples[static_cast<size_t>(i)] =
        static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * i / 16000));
  return samples;
}

fixture::Qwen3AsrFixtureSpec scripted(const std::vector<std::string>& words) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  fixture::Qwen3AsrFixtureSpec spec;
  for (const std::string& w : words) spec.script.push_back(tokens.id(w));
  return spec;
}

}  // namespace zelcor::qwen3_asr::test
