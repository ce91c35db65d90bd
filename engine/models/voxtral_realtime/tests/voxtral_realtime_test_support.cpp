#include "voxtral_realtime_test_support.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "testkit/reference_ops.h"

namespace zelcor::voxtral_realtime::test {

std::vector<float> seeded_mel(uint32_t mel_bins, int32_t n_frames, uint64_t seed) {
  return testkit::seeded_values(seed, static_cast<size_t>(mel_bins) * static_cast<size_t>(n_frames), 1.0f);
}

std::vector<float> tone(int n_samples, double hz) {
  std::vector<float> samples(static_cast<size_t>(n_samples));
  for (int i = 0; i < n_samples; ++i) {
    const double t = i / 16000.0;
    samples[static_cast<size_t>(i)] =
        static_cast<float>(0.3 * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 1.5 * t)) *
                           std::sin(2.0 * std::numbers::pi * hz * t));
  }
  return samples;
}

std::vector<std::vector<double>> reference_ada_scale(const fixture::VoxtralRealtimeFixture& fx,
                                                     int32_t delay) {
  namespace tref = testkit::ref;
  const int64_t h = fx.dims.d_model;
  const std::vector<float>& inv_freq = fx.tensors.at("dec.time_embed.inv_freq");
  tref::Vec c(static_cast<size_t>(h), 0.0);
  for (size_t i = 0; i < inv_freq.size(); ++i) {
    c[i] = std::cos(delay * static_cast<double>(inv_freq[i]));
    c[inv_freq.size() + i] = std::sin(delay * static_cast<double>(inv_freq[i]));
  }
  std::vector<std::vector<double>> scales;
  for (int64_t il = 0; il < fx.dims.n_layer; ++il) {
    const std::string p = "dec.blocks." + std::to_string(il) + ".ada.";
    const tref::Vec w1 = tref::to_double(fx.tensors.at(p + "linear_1.weight"));
    const tref::Vec w2 = tref::to_double(fx.tensors.at(p + "linear_2.weight"));
    const int64_t a = static_cast<int64_t>(w1.size()) / h;
    const tref::Vec s = tref::project(w2, h, tref::gelu_erf(tref::project(w1, a, c, h)), a);
    std::vector<double> row(static_cast<size_t>(h));
    for (int64_t i = 0; i < h; ++i)
      row[static_cast<size_t>(i)] = (1.0 + s[static_cast<size_t>(i)]) *
                                    fx.lm.layers[static_cast<size_t>(il)].ffn_norm[static_cast<size_t>(i)];
    scales.push_back(std::move(row));
  }
  return scales;
}

testkit::ref::LmRef conditioned_lm(const fixture::VoxtralRealtimeFixture& fx, int32_t delay) {
  testkit::ref::LmRef lm = fx.lm;
  const auto scales = reference_ada_scale(fx, delay);
  for (size_t il = 0; il < lm.layers.size(); ++il) lm.layers[il].ffn_norm = scales[il];
  return lm;
}

std::vector<int32_t> reference_greedy(const fixture::VoxtralRealtimeFixture& fx,
                                      const testkit::ref::LmRef& lm, const std::vector<int32_t>& prompt,
                                      const std::vector<float>& audio, int32_t n_audio) {
  namespace tref = testkit::ref;
  const size_t h = static_cast<size_t>(fx.dims.d_model);
  auto row = [&](int32_t token, size_t p) {
    tref::Vec r = tref::embed_tokens(lm, fx.dims, {token})[0];
    for (size_t i = 0; i < h; ++i) r[i] += audio[p * h + i];
    return r;
  };
  std::vector<tref::Vec> rows;
  for (size_t p = 0; p < prompt.size(); ++p) rows.push_back(row(prompt[p], p));
  std::vector<int32_t> tokens{tref::argmax(tref::lm_logits(lm, fx.dims, rows).back())};
  for (int32_t p = static_cast<int32_t>(prompt.size()); p < n_audio && tokens.back() != fx.eos; ++p) {
    rows.push_back(row(tokens.back(), static_cast<size_t>(p)));
    const int32_t next = tref::argmax(tref::lm_logits(lm, fx.dims, rows).back());
    if (next == fx.eos) break;
    tokens.push_back(next);
  }
  return tokens;
}

std::vector<int32_t> run_prompt(const fixture::VoxtralRealtimeFixture& fx, int32_t delay) {
  std::vector<int32_t> prompt(static_cast<size_t>(33 + delay), fx.pad);
  prompt[0] = fx.bos;
  return prompt;
}

std::vector<int32_t> ids_of(const fixture::VoxtralRealtimeFixture& fx,
                            const std::vector<std::string>& words) {
  std::vector<int32_t> ids;
  for (const std::string& w : words) ids.push_back(fx.tokens.id(w));
  return ids;
}

zelcor_run_params drafts_params(int32_t drafts) {
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.spec_k_drafts = drafts;
  return p;
}

double error_to_largest(const std::vector<float>& got, const std::vector<double>& want) {
  double largest = 0;
  for (double w : want) largest = std::max(largest, std::abs(w));
  return testkit::ref::max_relative_error(got, want, largest);
}

}  // namespace zelcor::voxtral_realtime::test
