#include "medasr_fixture.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "testkit/fastconformer_fixture.h"
#include "testkit/fixture_tensor_list.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::medasr::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
using testkit::element_count;

std::vector<Shaped> tensor_list(const MedAsrFixtureSpec& s) {
  const int64_t d = s.hidden, ff = s.intermediate, k = s.sub_kernel, c = s.sub_channels;
  const int64_t bins = s.n_fft / 2 + 1;
  const ggml_type f32 = GGML_TYPE_F32, conv = s.conv_type;
  const auto m = [&](int64_t row) { return testkit::fixture_storage_type(s.matrix_type, row); };
  std::vector<Shaped> t = {
      {"frontend.mel_filterbank", f32, {s.num_mels, bins}},
      {"frontend.window", f32, {s.win_length}},
      {"enc.subsampling.dense_0.weight", m(s.num_mel_bins), {s.num_mel_bins, d}},
      {"enc.subsampling.dense_0.bias", f32, {d}},
      {"enc.subsampling.conv_0.weight", conv, {k, d, d}},
      {"enc.subsampling.conv_0.bias", f32, {d}},
      {"enc.subsampling.conv_1.weight", conv, {k, d, c}},
      {"enc.subsampling.conv_1.bias", f32, {c}},
      {"enc.subsampling.dense_1.weight", m(c), {c, d}},
      {"enc.subsampling.dense_1.bias", f32, {d}},
  };
  const int64_t k_rows = s.attn_k_rows.value_or(s.hidden);
  const std::vector<Shaped> block = {
      {"norm_ff1.weight", f32, {d}},
      {"ff1_up.weight", m(d), {d, ff}},
      {"ff1_down.weight", m(ff), {ff, d}},
      {"norm_attn.weight", f32, {d}},
      {"attn_q.weight", m(d), {d, d}},
      {"attn_k.weight", m(d), {d, k_rows}},
      {"attn_v.weight", m(d), {d, d}},
      {"attn_o.weight", m(d), {d, d}},
      {"norm_conv.weight", f32, {d}},
      {"conv_pointwise1.weight", conv, {1, d, 2 * d}},
      {"conv_depthwise.weight", conv, {s.conv_kernel, 1, d}},
      {"conv_pointwise2.weight", conv, {1, d, d}},
      {"conv_bn.weight", f32, {d}},
      {"conv_bn.bias", f32, {d}},
      {"conv_bn.running_mean", f32, {d}},
      {"conv_bn.running_var", f32, {d}},
      {"norm_ff2.weight", f32, {d}},
      {"ff2_up.weight", m(d), {d, ff}},
      {"ff2_down.weight", m(ff), {ff, d}},
      {"norm_post.weight", f32, {d}},
  };
  for (uint32_t i = 0; i < s.n_layers; ++i)
    for (const Shaped& e : block)
      t.push_back({"enc.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
  t.push_back({"enc.out_norm.weight", f32, {d}});
  t.push_back({"ctc.proj.weight", conv, {1, d, s.vocab_size}});
  t.push_back({"ctc.proj.bias", f32, {s.vocab_size}});
  return t;
}

std::vector<float> hamming(uint32_t n) {
  std::vector<float> w(n);
  for (uint32_t i = 0; i < n; ++i)
    w[i] = static_cast<float>(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / std::max(1u, n - 1)));
  return w;
}

// As stored: num_mels weights per frequency bin. Band m covers its own run of bins with weights that
// rise with m, so a transposed table gives other energies than the stored one.
std::vector<float> stored_filterbank(uint32_t n_bins, uint32_t num_mels) {
  std::vector<float> fb(static_cast<size_t>(n_bins) * num_mels, 0.0f);
  for (uint32_t m = 0; m < num_mels; ++m)
    for (uint32_t f = m * n_bins / num_mels; f < (m + 1) * n_bins / num_mels; ++f)
      fb[static_cast<size_t>(f) * num_mels + m] =
          0.5f + 0.25f * static_cast<float>(m) + 0.01f * static_cast<float>(f);
  return fb;
}

std::vector<float> seeded_tensor(const MedAsrFixtureSpec& s, size_t index, const Shaped& t) {
  if (t.name == "frontend.window") return hamming(s.win_length);
  if (t.name == "frontend.mel_filterbank") return stored_filterbank(s.n_fft / 2 + 1, s.num_mels);
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // Gains near 1 and positive variances keep the activations well conditioned.
  if (t.name.find("norm") != std::string::npos || t.name.ends_with("conv_bn.weight")) {
    for (float& x : v) x += 1.0f;
  } else if (t.name.ends_with("running_var")) {
    for (float& x : v) x = 0.5f + std::abs(x);
  }
  return v;
}

// Writes the keys, UINT32 ones with the value the fixture overrides them with.
class KeyWriter {
 public:
  KeyWriter(testkit::GgufFixture& f, const MedAsrFixtureSpec& s) : writer_(f, s.omit, s.retyped), spec_(s) {}
  void u32(const std::string& key, uint32_t value) const {
    const auto written = spec_.written_u32.find(key);
    writer_.u32(key, written != spec_.written_u32.end() ? written->second : value);
  }
  void f32(const std::string& key, float value) const { writer_.f32(key, value); }
  void str(const std::string& key, const std::string& value) const { writer_.str(key, value); }

 private:
  testkit::OmittingKeyWriter writer_;
  const MedAsrFixtureSpec& spec_;
};

void add_keys(testkit::GgufFixture& f, const MedAsrFixtureSpec& s) {
  const KeyWriter w(f, s);
  f.set_str("general.architecture", "medasr");
  if (s.variant) w.str("stt.variant", *s.variant);
  const std::string e = "stt.medasr.encoder.";
  w.u32(e + "n_layers", s.n_layers);
  w.u32(e + "hidden", s.hidden);
  w.u32(e + "n_heads", s.n_heads);
  w.u32(e + "n_kv_heads", s.n_kv_heads);
  w.u32(e + "head_dim", s.head_dim);
  w.u32(e + "intermediate", s.intermediate);
  w.str(e + "hidden_act", s.hidden_act);
  w.u32(e + "conv_kernel", s.conv_kernel);
  w.f32(e + "conv_residual_w0", s.conv_residual_w0);
  w.f32(e + "conv_residual_w1", s.conv_residual_w1);
  w.f32(e + "ff_residual_w0", s.ff_residual_w0);
  w.f32(e + "ff_residual_w1", s.ff_residual_w1);
  w.f32(e + "layer_norm_eps", s.layer_norm_eps);
  w.u32(e + "max_pos_emb", s.max_pos_emb);
  w.f32(e + "batch_norm_momentum", s.batch_norm_momentum);
  w.f32(e + "rope_theta", s.rope_theta);
  w.str(e + "rope_type", s.rope_type);
  w.u32(e + "num_mel_bins", s.num_mel_bins);
  w.u32(e + "sub_kernel", s.sub_kernel);
  w.u32(e + "sub_stride", s.sub_stride);
  w.u32(e + "sub_channels", s.sub_channels);
  w.u32(e + "sub_n_layers", s.sub_n_layers);
  w.u32("stt.medasr.ctc.vocab_size", s.vocab_size);
  w.u32("stt.medasr.ctc.blank_id", s.blank_id);
  const std::string fe = "stt.frontend.";
  w.str(fe + "type", "mel");
  w.u32(fe + "sample_rate", s.sample_rate);
  w.u32(fe + "num_mels", s.num_mels);
  w.u32(fe + "n_fft", s.n_fft);
  w.u32(fe + "win_length", s.win_length);
  w.u32(fe + "hop_length", s.hop_length);
  w.str(fe + "window", "hann");
  w.str(fe + "normalize", "per_feature");
  w.str(fe + "pad_mode", "constant");
  w.str(fe + "mel_norm", "slaney");
  w.f32(fe + "log_clamp_min", s.log_clamp_min);
  w.f32(fe + "mel_lower_hz", s.mel_lower_hz);
  w.f32(fe + "mel_upper_hz", s.mel_upper_hz);
}

// The seeded values of the fixture's tensors, by their index in the list.
testkit::FixtureTensorValues seeded_values_of(const MedAsrFixtureSpec& spec) {
  return [&spec](size_t index, const Shaped& t) { return seeded_tensor(spec, index, t); };
}

}  // namespace

std::vector<std::string> fixture_pieces(uint32_t count) {
  std::vector<std::string> pieces = {"<blank>", "<s>", "</s>", "<unk>"};
  for (uint32_t i = static_cast<uint32_t>(pieces.size()); i < count; ++i) {
    const std::string letter(1, static_cast<char>('a' + (i - 4) % 26));
    pieces.push_back(i % 2 == 0 ? "\xE2\x96\x81" + letter : letter);
  }
  pieces.resize(count);
  return pieces;
}

testkit::GgufFixture make_medasr_fixture(const MedAsrFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  testkit::TokenizerBlock tokens;
  tokens.model = "unigram";
  tokens.tokens = fixture_pieces(spec.vocab_size);
  tokens.scores.assign(tokens.tokens.size(), 0.0f);
  tokens.token_type.assign(tokens.tokens.size(), 1);
  for (size_t i = 0; i < tokens.token_type.size() && i < 4; ++i) tokens.token_type[i] = i == 3 ? 2 : 3;
  tokens.unknown_token_id = 3;
  f.set_tokenizer(tokens);
  testkit::add_fixture_tensors(f, tensor_list(spec), spec.omit, seeded_values_of(spec));
  return f;
}

std::vector<float> fixture_tensor_values(const MedAsrFixtureSpec& spec, const std::string& name) {
  return testkit::stored_fixture_tensor(tensor_list(spec), name, seeded_values_of(spec));
}

}  // namespace zelcor::medasr::fixture
