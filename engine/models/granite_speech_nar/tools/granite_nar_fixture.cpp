#include "granite_nar_fixture.h"

#include <cmath>

#include "core/lm/decoder_weights.h"
#include "testkit/decoder_fixture.h"
#include "testkit/fastconformer_fixture.h"
#include "testkit/fixture_tensor_list.h"
#include "testkit/frontend_tables.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::granite_nar::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
using testkit::element_count;

// The encoder's and projector's tensors in file order.
std::vector<Shaped> tensor_list(const GraniteNarFixtureSpec& s) {
  const int64_t h = s.hidden, f = h * s.feedforward_mult, a = static_cast<int64_t>(s.n_heads) * s.head_dim;
  const int64_t c = h * s.conv_expansion, p = s.prj_hidden, mlp = p * s.prj_mlp_ratio;
  const int64_t llm = s.dec.d_model, q = s.downsample_rate > 0 ? s.block_size / s.downsample_rate : 0;
  const ggml_type f32 = GGML_TYPE_F32, m = s.matrix_type;
  std::vector<Shaped> t = {
      {"enc.input_linear.weight", m, {s.input_dim, h}}, {"enc.input_linear.bias", f32, {h}},
      {"enc.ctc_proj.weight", m, {h, s.output_dim}},    {"enc.ctc_proj.bias", f32, {s.output_dim}},
      {"enc.ctc_bypass.weight", m, {s.output_dim, h}},  {"enc.ctc_bypass.bias", f32, {h}},
      {"enc.ctc_bpe.weight", m, {h, s.bpe_output_dim}}, {"enc.ctc_bpe.bias", f32, {s.bpe_output_dim}},
  };
  const std::vector<Shaped> layer = {
      {"norm_ff1.weight", f32, {h}},
      {"norm_ff1.bias", f32, {h}},
      {"ff1_up.weight", m, {h, f}},
      {"ff1_up.bias", f32, {f}},
      {"ff1_down.weight", m, {f, h}},
      {"ff1_down.bias", f32, {h}},
      {"norm_attn.weight", f32, {h}},
      {"norm_attn.bias", f32, {h}},
      {"attn_q.weight", m, {h, a}},
      {"attn_kv.weight", m, {h, 2 * a}},
      {"attn_out.weight", m, {a, h}},
      {"attn_out.bias", f32, {h}},
      {"attn_rel_pos_emb.weight", m, {s.head_dim, 2 * static_cast<int64_t>(s.max_pos_emb) + 1}},
      {"norm_conv.weight", f32, {h}},
      {"norm_conv.bias", f32, {h}},
      {"conv_pointwise1.weight", f32, {1, h, 2 * c}},
      {"conv_pointwise1.bias", f32, {2 * c}},
      {"conv_depthwise.weight", f32, {s.conv_kernel_size, 1, c}},
      {"conv_bn.weight", f32, {c}},
      {"conv_bn.bias", f32, {c}},
      {"conv_bn.running_mean", f32, {c}},
      {"conv_bn.running_var", f32, {c}},
      {"conv_pointwise2.weight", f32, {1, c, h}},
      {"conv_pointwise2.bias", f32, {h}},
      {"norm_ff2.weight", f32, {h}},
      {"norm_ff2.bias", f32, {h}},
      {"ff2_up.weight", m, {h, f}},
      {"ff2_up.bias", f32, {f}},
      {"ff2_down.weight", m, {f, h}},
      {"ff2_down.bias", f32, {h}},
      {"norm_post.weight", f32, {h}},
      {"norm_post.bias", f32, {h}},
  };
  for (uint32_t i = 0; i < s.n_layers; ++i)
    for (const Shaped& e : layer) t.push_back({"enc.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
  const std::vector<Shaped> projector = {
      {"prj.layer_projector.weight", m, {h * s.prj_num_encoder_layers, p}},
      {"prj.layer_projector.bias", f32, {p}},
      {"prj.out_norm.weight", f32, {p}},
      {"prj.out_norm.bias", f32, {p}},
      {"prj.out_linear.weight", m, {p, llm}},
      {"prj.out_linear.bias", f32, {llm}},
      {"prj.query", f32, {p, q, 1}},
      {"prj.window_positions", f32, {p, s.block_size, 1}},
  };
  t.insert(t.end(), projector.begin(), projector.end());
  for (uint32_t j = 0; j < s.prj_num_encoder_layers; ++j) {
    t.push_back({"prj.layer_norms." + std::to_string(j) + ".weight", f32, {h}});
    t.push_back({"prj.layer_norms." + std::to_string(j) + ".bias", f32, {h}});
  }
  const std::vector<Shaped> block = {
      {"norm_attn.weight", f32, {p}},    {"norm_attn.bias", f32, {p}},   {"cross_attn_q.weight", m, {p, p}},
      {"cross_attn_q.bias", f32, {p}},   {"cross_attn_k.weight", m, {p, p}}, {"cross_attn_k.bias", f32, {p}},
      {"cross_attn_v.weight", m, {p, p}}, {"cross_attn_v.bias", f32, {p}},  {"cross_attn_o.weight", m, {p, p}},
      {"cross_attn_o.bias", f32, {p}},   {"norm_ffn.weight", f32, {p}},  {"norm_ffn.bias", f32, {p}},
      {"ffn_fc1.weight", m, {p, mlp}},   {"ffn_fc1.bias", f32, {mlp}},   {"ffn_fc2.weight", m, {mlp, p}},
      {"ffn_fc2.bias", f32, {p}},
  };
  for (uint32_t i = 0; i < s.prj_n_layers; ++i)
    for (const Shaped& e : block) t.push_back({"prj.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
  for (Shaped& e : t)
    if (auto it = s.tensor_types.find(e.name); it != s.tensor_types.end()) e.type = it->second;
  t.push_back({"frontend.mel_filterbank", f32, {s.n_fft / 2 + 1, s.num_mels}});
  return t;
}

std::vector<float> seeded_tensor(const GraniteNarFixtureSpec& s, size_t index, const Shaped& t) {
  if (auto it = s.values.find(t.name); it != s.values.end()) return it->second;
  if (t.name == "frontend.mel_filterbank") return testkit::band_filterbank(s.n_fft / 2 + 1, s.num_mels);
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // Gains near 1 and positive variances keep the activations well conditioned.
  const bool gain = t.name.ends_with(".weight") &&
                    (t.name.find("norm") != std::string::npos || t.name.ends_with("conv_bn.weight"));
  if (gain) {
    for (float& x : v) x += 1.0f;
  } else if (t.name.ends_with("running_var")) {
    for (float& x : v) x = 0.5f + std::abs(x);
  }
  return v;
}

void add_keys(testkit::GgufFixture& f, const GraniteNarFixtureSpec& s) {
  const testkit::OmittingKeyWriter w(f, s.omit, s.retyped);
  auto u32 = [&](const std::string& key, uint32_t value) {
    auto it = s.u32_values.find(key);
    w.u32(key, it != s.u32_values.end() ? it->second : value);
  };
  f.set_str("general.architecture", "granite_speech_nar");
  if (s.variant) w.str("stt.variant", *s.variant);
  const std::string e = "stt.granite_nar.encoder.";
  u32(e + "n_layers", s.n_layers);
  u32(e + "hidden", s.hidden);
  u32(e + "n_heads", s.n_heads);
  u32(e + "head_dim", s.head_dim);
  u32(e + "input_dim", s.input_dim);
  u32(e + "output_dim", s.output_dim);
  u32(e + "bpe_output_dim", s.bpe_output_dim);
  u32(e + "bpe_pool_window", s.bpe_pool_window);
  if (s.bpe_blank_id) u32(e + "bpe_blank_id", *s.bpe_blank_id);
  u32(e + "self_cond_layer", s.self_cond_layer);
  u32(e + "feedforward_mult", s.feedforward_mult);
  u32(e + "conv_kernel_size", s.conv_kernel_size);
  u32(e + "conv_expansion", s.conv_expansion);
  u32(e + "max_pos_emb", s.max_pos_emb);
  u32(e + "context_size", s.context_size);
  if (s.float_layer_indices) {
    f.set_f32_array(e + "layer_indices", std::vector<float>(s.layer_indices->begin(), s.layer_indices->end()));
  } else if (s.layer_indices) {
    w.i32_array(e + "layer_indices", *s.layer_indices);
  }
  const std::string p = "stt.granite_nar.projector.";
  u32(p + "n_layers", s.prj_n_layers);
  u32(p + "hidden", s.prj_hidden);
  u32(p + "mlp_ratio", s.prj_mlp_ratio);
  u32(p + "n_heads", s.prj_n_heads);
  u32(p + "encoder_dim", s.hidden);
  u32(p + "num_encoder_layers", s.prj_num_encoder_layers);
  u32(p + "block_size", s.block_size);
  u32(p + "downsample_rate", s.downsample_rate);
  u32(p + "llm_dim", static_cast<uint32_t>(s.dec.d_model));
  w.f32(p + "layernorm_eps", s.layernorm_eps);
  w.boolean(p + "attn_bias", true);
  w.boolean(p + "mlp_bias", true);
  w.boolean("stt.granite_nar.scale_projected_embeddings", true);
  const std::string t = "stt.granite_nar.text.";
  u32(t + "n_layers", static_cast<uint32_t>(s.dec.n_layer));
  u32(t + "hidden", static_cast<uint32_t>(s.dec.d_model));
  u32(t + "intermediate", static_cast<uint32_t>(s.dec.d_ff));
  u32(t + "n_heads", static_cast<uint32_t>(s.dec.hp.n_head));
  u32(t + "n_kv_heads", static_cast<uint32_t>(s.dec.hp.n_head_kv));
  u32(t + "head_dim", static_cast<uint32_t>(s.dec.hp.head_dim));
  w.str(t + "hidden_act", "silu");
  w.f32(t + "rms_norm_eps", s.dec.hp.rms_eps);
  w.f32(t + "rope_theta", s.dec.hp.rope_freq_base);
  u32(t + "max_position_embeddings", static_cast<uint32_t>(s.dec.hp.rope_n_ctx_orig));
  w.boolean(t + "tie_word_embeddings", true);
  u32(t + "vocab_size", s.vocab_size);
  w.f32(t + "embedding_multiplier", s.embedding_multiplier);
  w.f32(t + "logits_scaling", s.logits_scaling);
  w.f32(t + "attention_multiplier", s.attention_multiplier);
  w.f32(t + "residual_multiplier", s.residual_multiplier);
  u32(t + "bos_id", 0);
  u32(t + "eos_id", static_cast<uint32_t>(kEos));
  u32(t + "pad_id", 0);
  const std::string fe = "stt.frontend.";
  w.str(fe + "type", "mel");
  u32(fe + "sample_rate", s.sample_rate);
  u32(fe + "num_mels", s.num_mels);
  u32(fe + "n_fft", s.n_fft);
  u32(fe + "win_length", s.win_length);
  u32(fe + "hop_length", s.hop_length);
  w.str(fe + "window", s.window);
  w.str(fe + "normalize", s.normalize);
  w.str(fe + "pad_mode", "reflect");
  w.str(fe + "mel_norm", "htk");
  w.str_array("stt.granite_nar.ctc_chars", {"_", "a", "b", "c", "d", "e"});
}

// "<|end_of_text|>", then word pieces.
testkit::TokenizerBlock tokenizer(const GraniteNarFixtureSpec& s) {
  testkit::TokenizerBlock b;
  b.model = "unigram";
  b.tokens = {"<|end_of_text|>"};
  for (uint32_t i = 1; i < s.n_pieces; ++i)
    b.tokens.push_back("\xE2\x96\x81" + std::string(1, static_cast<char>('a' + (i - 1) % 26)) +
                       std::to_string((i - 1) / 26));
  b.scores.assign(b.tokens.size(), 0.0f);
  b.token_type.assign(b.tokens.size(), 1);
  b.token_type[0] = 3;
  if (s.eos) b.eos_token_id = kEos;
  return b;
}

// The seeded values of the fixture's tensors, by their index in the list.
testkit::FixtureTensorValues seeded_values_of(const GraniteNarFixtureSpec& spec) {
  return [&spec](size_t index, const Shaped& t) { return seeded_tensor(spec, index, t); };
}

}  // namespace

GraniteNarFile make_granite_nar_fixture(const GraniteNarFixtureSpec& spec) {
  GraniteNarFile file;
  add_keys(file.gguf, spec);
  if (!spec.omit.contains("tokenizer")) file.gguf.set_tokenizer(tokenizer(spec));
  testkit::add_fixture_tensors(file.gguf, tensor_list(spec), spec.omit, seeded_values_of(spec));
  DecoderNaming naming;
  naming.layer_word = "blocks";
  file.lm = testkit::seeded_lm(spec.dec, spec.vocab_size, spec.seed, false, false);
  testkit::add_decoder_tensors(file.gguf, file.lm, spec.dec, naming, spec.matrix_type, spec.omit);
  return file;
}

std::vector<float> fixture_tensor_values(const GraniteNarFixtureSpec& spec, const std::string& name) {
  return testkit::stored_fixture_tensor(tensor_list(spec), name, seeded_values_of(spec));
}

}  // namespace zelcor::granite_nar::fixture
