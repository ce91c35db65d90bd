#include "granite5_ctc_fixture.h"

#include <cmath>

#include "testkit/fastconformer_fixture.h"
#include "testkit/fixture_tensor_list.h"
#include "testkit/frontend_tables.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::granite5_ctc::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
using testkit::element_count;

std::vector<Shaped> tensor_list(const Granite5CtcFixtureSpec& s) {
  const int64_t d = s.hidden, ff = s.intermediate, a = static_cast<int64_t>(s.n_heads) * s.head_dim;
  const int64_t c = static_cast<int64_t>(s.hidden) * s.conv_expansion;
  const ggml_type f32 = GGML_TYPE_F32, m = s.matrix_type;
  std::vector<Shaped> t = {
      {"enc.input_linear.weight", m, {s.input_dim, d}}, {"enc.input_linear.bias", f32, {d}},
      {"enc.ctc_proj.weight", m, {d, s.output_dim}},    {"enc.ctc_proj.bias", f32, {s.output_dim}},
      {"enc.ctc_bypass.weight", m, {s.output_dim, d}},  {"enc.ctc_bypass.bias", f32, {d}},
  };
  const std::vector<Shaped> block = {
      {"norm_ff1.weight", f32, {d}},
      {"norm_ff1.bias", f32, {d}},
      {"ff1.linear1.weight", m, {d, ff}},
      {"ff1.linear1.bias", f32, {ff}},
      {"ff1.linear2.weight", m, {ff, d}},
      {"ff1.linear2.bias", f32, {d}},
      {"norm_attn.weight", f32, {d}},
      {"norm_attn.bias", f32, {d}},
      {"attn.q.weight", m, {d, a}},
      {"attn.kv.weight", m, {d, 2 * a}},
      {"attn.out.weight", m, {a, d}},
      {"attn.out.bias", f32, {d}},
      {"attn.rel_pos_emb.weight", m, {s.head_dim, 2 * static_cast<int64_t>(s.max_pos_emb) + 1}},
      {"norm_conv.weight", f32, {d}},
      {"norm_conv.bias", f32, {d}},
      {"conv.pointwise1.weight", m, {d, 2 * c}},
      {"conv.pointwise1.bias", f32, {2 * c}},
      {"conv.depthwise.weight", s.conv_type, {s.conv_kernel_size, 1, c}},
      {"conv.bn.weight", f32, {c}},
      {"conv.bn.bias", f32, {c}},
      {"conv.bn.running_mean", f32, {c}},
      {"conv.bn.running_var", f32, {c}},
      {"conv.pointwise2.weight", m, {c, d}},
      {"conv.pointwise2.bias", f32, {d}},
      {"norm_ff2.weight", f32, {d}},
      {"norm_ff2.bias", f32, {d}},
      {"ff2.linear1.weight", m, {d, ff}},
      {"ff2.linear1.bias", f32, {ff}},
      {"ff2.linear2.weight", m, {ff, d}},
      {"ff2.linear2.bias", f32, {d}},
      {"norm_out.weight", f32, {d}},
      {"norm_out.bias", f32, {d}},
  };
  for (uint32_t i = 0; i < s.n_layers; ++i)
    for (const Shaped& e : block)
      t.push_back({"enc.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
  t.push_back({"frontend.mel_filterbank", f32, {s.n_fft / 2 + 1, s.num_mels}});
  t.push_back({"frontend.window", f32, {s.win_length}});
  return t;
}

std::vector<float> seeded_tensor(const Granite5CtcFixtureSpec& s, size_t index, const Shaped& t) {
  if (t.name == "frontend.window") return testkit::periodic_hann_window(s.win_length);
  if (t.name == "frontend.mel_filterbank") return testkit::band_filterbank(s.n_fft / 2 + 1, s.num_mels);
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // Gains near 1 and positive variances keep the activations well conditioned.
  if ((t.name.find("norm_") != std::string::npos || t.name.ends_with("bn.weight")) &&
      t.name.ends_with(".weight")) {
    for (float& x : v) x += 1.0f;
  } else if (t.name.ends_with("running_var")) {
    for (float& x : v) x = 0.5f + std::abs(x);
  }
  return v;
}

void add_keys(testkit::GgufFixture& f, const Granite5CtcFixtureSpec& s) {
  const testkit::OmittingKeyWriter w(f, s.omit, s.retyped);
  f.set_str("general.architecture", "granite_speech5_ctc");
  if (s.variant) w.str("stt.variant", *s.variant);
  const std::string e = "stt.granite5_ctc.encoder.";
  w.u32(e + "n_layers", s.n_layers);
  w.u32(e + "hidden", s.hidden);
  w.u32(e + "n_heads", s.n_heads);
  w.u32(e + "head_dim", s.head_dim);
  w.u32(e + "intermediate", s.intermediate);
  w.u32(e + "input_dim", s.input_dim);
  w.u32(e + "output_dim", s.output_dim);
  w.u32(e + "conv_kernel_size", s.conv_kernel_size);
  w.u32(e + "conv_expansion", s.conv_expansion);
  w.u32(e + "context_size", s.context_size);
  w.u32(e + "max_pos_emb", s.max_pos_emb);
  w.u32(e + "self_cond_layer", s.self_cond_layer);
  if (s.subsample_layers) w.i32_array(e + "subsample_layers", *s.subsample_layers);
  w.u32("stt.granite5_ctc.blank_id", s.blank_id);
  const std::string fe = "stt.frontend.";
  w.str(fe + "type", "mel");
  w.u32(fe + "sample_rate", s.sample_rate);
  w.u32(fe + "num_mels", s.num_mels);
  w.u32(fe + "n_fft", s.n_fft);
  w.u32(fe + "win_length", s.win_length);
  w.u32(fe + "hop_length", s.hop_length);
  w.u32(fe + "delta_win_length", s.delta_win_length);
  w.u32(fe + "stack_factor", s.stack_factor);
  w.str(fe + "window", s.window);
  w.str(fe + "normalize", s.normalize);
  w.str(fe + "pad_mode", s.pad_mode);
  w.str(fe + "mel_norm", s.mel_norm);
  w.f32(fe + "dither", 0.0f);
  w.f32(fe + "logmel_floor_db", -80.0f);
  w.boolean(fe + "deltas", s.deltas);
}

// The seeded values of the fixture's tensors, by their index in the list.
testkit::FixtureTensorValues seeded_values_of(const Granite5CtcFixtureSpec& spec) {
  return [&spec](size_t index, const Shaped& t) { return seeded_tensor(spec, index, t); };
}

}  // namespace

std::vector<std::string> fixture_pieces(uint32_t count) {
  std::vector<std::string> pieces = {"<blank>"};
  for (uint32_t i = 1; i < count; ++i)
    pieces.push_back("\xE2\x96\x81" + std::string(1, static_cast<char>('a' + (i - 1) % 26)));
  return pieces;
}

testkit::GgufFixture make_granite5_ctc_fixture(const Granite5CtcFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  testkit::TokenizerBlock tokens;
  tokens.model = "unigram";
  tokens.tokens = fixture_pieces(spec.output_dim);
  tokens.scores.assign(tokens.tokens.size(), 0.0f);
  tokens.token_type.assign(tokens.tokens.size(), 1);
  tokens.token_type[0] = 3;
  f.set_tokenizer(tokens);
  testkit::add_fixture_tensors(f, tensor_list(spec), spec.omit, seeded_values_of(spec));
  return f;
}

std::vector<float> fixture_tensor_values(const Granite5CtcFixtureSpec& spec, const std::string& name) {
  return testkit::stored_fixture_tensor(tensor_list(spec), name, seeded_values_of(spec));
}

}  // namespace zelcor::granite5_ctc::fixture
