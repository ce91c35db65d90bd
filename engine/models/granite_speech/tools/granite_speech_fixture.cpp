#include "granite_speech_fixture.h"

#include <cmath>
#include <numbers>

#include "core/lm/decoder_weights.h"
#include "testkit/decoder_fixture.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/successor_decoder.h"

namespace zelcor::granite::fixture {
namespace {

constexpr int32_t kVocabularySize = 300;

void write_keys(const GraniteSpeechFixtureSpec& s, const testkit::ByteBpeTokens& tokens,
                testkit::GgufFixture& f) {
  const testkit::OmittingKeyWriter k(f, s.omit, s.retyped);
  f.set_str("general.architecture", "granite_speech");
  if (s.variant) k.str("stt.variant", *s.variant);
  const std::string e = "stt.granite.encoder.", p = "stt.granite.projector.", d = "stt.granite.decoder.",
                    fe = "stt.frontend.";
  k.u32(e + "n_layers", s.enc_layers);
  k.u32(e + "hidden", s.enc_hidden);
  k.u32(e + "n_heads", s.enc_heads);
  k.u32(e + "head_dim", s.enc_head_dim);
  k.u32(e + "input_dim", s.input_dim);
  k.u32(e + "output_dim", s.output_dim);
  k.u32(e + "feedforward_mult", s.ff_mult);
  k.u32(e + "conv_kernel_size", s.conv_kernel);
  k.u32(e + "conv_expansion", s.conv_expansion);
  k.u32(e + "max_pos_emb", s.enc_max_pos_emb);
  k.u32(e + "context_size", s.context_size);
  if (s.cat_hidden_layers) k.i32_array(e + "cat_hidden_layers", *s.cat_hidden_layers);
  const size_t cat = s.cat_hidden_layers ? s.cat_hidden_layers->size() : 0;
  k.u32(p + "n_layers", s.proj_layers);
  k.u32(p + "hidden", s.proj_hidden);
  k.u32(p + "intermediate", s.proj_intermediate);
  k.u32(p + "n_heads", s.proj_heads);
  k.u32(p + "encoder_hidden_size", s.enc_hidden * static_cast<uint32_t>(1 + cat));
  k.u32(p + "cross_attn_frequency", 1);
  k.str(p + "hidden_act", s.projector_act);
  k.f32(p + "layer_norm_eps", 1e-12f);
  k.u32(p + "max_pos_emb", 2048);
  k.str(p + "position_embedding_type", "absolute");
  k.u32(d + "n_layers", s.dec_layers);
  k.u32(d + "hidden_size", s.hidden);
  k.u32(d + "intermediate_size", s.intermediate);
  k.u32(d + "n_heads", s.heads);
  k.u32(d + "n_kv_heads", s.kv_heads);
  k.u32(d + "head_dim", s.head_dim);
  k.str(d + "hidden_act", "silu");
  k.f32(d + "rms_norm_eps", 1e-5f);
  k.f32(d + "rope_theta", 10000.0f);
  k.u32(d + "max_position_embeddings", s.max_positions);
  k.boolean(d + "tie_word_embeddings", s.tie_word_embeddings);
  k.u32(d + "vocab_size", static_cast<uint32_t>(tokens.size()));
  k.f32(d + "embedding_multiplier", s.embedding_multiplier);
  k.f32(d + "logits_scaling", s.logits_scaling);
  k.f32(d + "attention_multiplier", s.attention_multiplier);
  k.f32(d + "residual_multiplier", s.residual_multiplier);
  k.u32("stt.granite.audio_token_id", static_cast<uint32_t>(tokens.id("<|audio|>")));
  k.u32("stt.granite.downsample_rate", s.downsample_rate);
  k.u32("stt.granite.window_size", s.window_size);
  k.str(fe + "type", "mel");
  k.u32(fe + "num_mels", s.num_mels);
  k.u32(fe + "sample_rate", s.sample_rate);
  k.u32(fe + "n_fft", s.n_fft);
  k.u32(fe + "win_length", s.win_length);
  k.u32(fe + "hop_length", s.hop_length);
  k.str(fe + "window", "hann_periodic");
  k.str(fe + "normalize", s.normalize);
  k.f32(fe + "dither", 0.0f);
  k.f32(fe + "pre_emphasis", 0.0f);
  k.f32(fe + "f_min", 0.0f);
  k.f32(fe + "f_max", 8000.0f);
  k.str(fe + "pad_mode", "reflect");
  k.str(fe + "mel_norm", s.mel_norm);
  k.boolean(fe + "center", true);
  for (const auto& [name, value] : s.capabilities) k.boolean("stt.capability." + name, value);
  if (s.chat_template) k.str("tokenizer.chat_template", *s.chat_template);
}

// Seeded encoder and projector tensors, recorded as the file stores them.
class TensorWriter {
 public:
  TensorWriter(GraniteSpeechFixture& out, const std::set<std::string>& omit, uint64_t seed)
      : out_(out), omit_(omit), seed_(seed * 7919) {}

  void seeded(const std::string& name, ggml_type type, std::vector<int64_t> ne, float scale,
              float offset = 0.0f) {
    size_t n = 1;
    for (int64_t e : ne) n *= static_cast<size_t>(e);
    std::vector<float> values = testkit::seeded_values(++seed_, n, scale);
    for (float& v : values)
      v = offset > 0.0f && name.ends_with("running_var") ? offset + std::abs(v) : v + offset;
    out_.tensors[name] = testkit::stored_values(type, values, ne[0]);
    if (!omit_.contains(name)) out_.file.add_tensor(name, type, std::move(ne), std::move(values));
  }
  void norm(const std::string& prefix, int64_t width) {
    seeded(prefix + ".weight", GGML_TYPE_F32, {width}, 0.2f, 1.0f);
    seeded(prefix + ".bias", GGML_TYPE_F32, {width}, 0.1f);
  }
  void linear(const std::string& prefix, ggml_type type, int64_t in, int64_t out) {
    seeded(prefix + ".weight", type, {in, out}, 1.0f / std::sqrt(static_cast<float>(in)));
    seeded(prefix + ".bias", GGML_TYPE_F32, {out}, 0.1f);
  }

 private:
  GraniteSpeechFixture& out_;
  const std::set<std::string>& omit_;
  uint64_t seed_;
};

void write_encoder(const GraniteSpeechFixtureSpec& s, TensorWriter& w) {
  const int64_t e = s.enc_hidden, h = static_cast<int64_t>(s.enc_heads) * s.enc_head_dim;
  const int64_t f = e * s.ff_mult, c = e * s.conv_expansion;
  const ggml_type m = s.enc_matrix_type, f32 = GGML_TYPE_F32;
  w.linear("enc.input_linear", m, s.input_dim, e);
  w.linear("enc.ctc_proj", m, e, s.output_dim);
  w.linear("enc.ctc_bypass", m, s.output_dim, e);
  for (uint32_t i = 0; i < s.enc_layers; ++i) {
    const std::string p = "enc.blocks." + std::to_string(i) + ".";
    w.norm(p + "norm_ff1", e);
    w.linear(p + "ff1.up", m, e, f);
    w.linear(p + "ff1.down", m, f, e);
    w.norm(p + "norm_attn", e);
    w.seeded(p + "attn.q.weight", m, {e, h}, 1.0f / std::sqrt(static_cast<float>(e)));
    w.seeded(p + "attn.kv.weight", m, {e, 2 * h}, 1.0f / std::sqrt(static_cast<float>(e)));
    w.linear(p + "attn.out", m, h, e);
    w.seeded(p + "attn.rel_pos_emb.weight", m,
             {s.enc_head_dim, 2 * static_cast<int64_t>(s.enc_max_pos_emb) + 1}, 0.5f);
    w.norm(p + "norm_conv", e);
    w.seeded(p + "conv.pointwise1.weight", s.conv_type, {1, e, 2 * c},
             1.0f / std::sqrt(static_cast<float>(e)));
    w.seeded(p + "conv.pointwise1.bias", f32, {2 * c}, 0.1f);
    w.seeded(p + "conv.depthwise.weight", s.conv_type, {s.conv_kernel, 1, c}, 0.4f);
    w.seeded(p + "conv.bn.weight", f32, {c}, 0.2f, 1.0f);
    w.seeded(p + "conv.bn.bias", f32, {c}, 0.1f);
    w.seeded(p + "conv.bn.running_mean", f32, {c}, 0.2f);
    w.seeded(p + "conv.bn.running_var", f32, {c}, 0.5f, 0.5f);
    w.seeded(p + "conv.pointwise2.weight", s.conv_type, {1, c, e}, 1.0f / std::sqrt(static_cast<float>(c)));
    w.seeded(p + "conv.pointwise2.bias", f32, {e}, 0.1f);
    w.norm(p + "norm_ff2", e);
    w.linear(p + "ff2.up", m, e, f);
    w.linear(p + "ff2.down", m, f, e);
    w.norm(p + "norm_post", e);
  }
}

void write_projector(const GraniteSpeechFixtureSpec& s, TensorWriter& w) {
  const int64_t p = s.proj_hidden, q = s.proj_intermediate;
  const int64_t enc =
      static_cast<int64_t>(s.enc_hidden) * (1 + (s.cat_hidden_layers ? s.cat_hidden_layers->size() : 0));
  const ggml_type m = s.enc_matrix_type;
  w.seeded("proj.query", m, {p, s.query_rows, 1}, 1.0f);
  w.linear("proj.linear", m, p, s.hidden);
  w.norm("proj.qformer.final_norm", p);
  for (uint32_t i = 0; i < s.proj_layers; ++i) {
    const std::string b = "proj.qformer.blocks." + std::to_string(i) + ".";
    for (const char* name : {"q", "k", "v", "out"}) w.linear(b + "self_attn." + name, m, p, p);
    w.norm(b + "norm_self_attn", p);
    w.linear(b + "cross_attn.q", m, p, p);
    w.linear(b + "cross_attn.k", m, enc, p);
    w.linear(b + "cross_attn.v", m, enc, p);
    w.linear(b + "cross_attn.out", m, p, p);
    w.norm(b + "norm_cross_attn", p);
    w.linear(b + "ffn.up", m, p, q);
    w.linear(b + "ffn.down", m, q, p);
    w.norm(b + "norm_ffn", p);
  }
}

// A periodic Hann window, as the file's front-end table.
std::vector<float> hann_window(uint32_t length) {
  std::vector<float> window(length);
  for (uint32_t i = 0; i < length; ++i)
    window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / length));
  return window;
}

}  // namespace

testkit::ByteBpeVocab fixture_vocab() {
  testkit::ByteBpeVocab v;
  v.pre = "granite";
  v.words = {"\n",   "system", "user", "assistant", "USER",   " ASSISTANT", " hello",   " world",
             " cat", " sat",   "The",  "Hi",        " there", "Hello",      " Speaker", " ["};
  for (char c = '!'; c <= '~'; ++c) v.words.emplace_back(1, c);
  v.words.emplace_back(" ");
  v.specials = {"<|end_of_text|>", "<|start_of_role|>", "<|end_of_role|>", "<|audio|>", "<|pad|>"};
  v.eos = "<|end_of_text|>";
  // Every filler word " q<n>" adds at least its own piece.
  const int32_t fixed = testkit::byte_bpe_tokenizer(v).size();
  for (int32_t n = 0; n < kVocabularySize - fixed; ++n) v.words.push_back(" q" + std::to_string(n));
  return v;
}

GraniteSpeechFixture make_granite_speech_fixture(const GraniteSpeechFixtureSpec& s) {
  GraniteSpeechFixture out;
  out.tokens = testkit::byte_bpe_tokenizer(s.vocab);
  write_keys(s, out.tokens, out.file);
  if (!s.omit.contains("tokenizer")) out.file.set_tokenizer(out.tokens.block);
  TensorWriter w(out, s.omit, s.seed);
  write_encoder(s, w);
  write_projector(s, w);
  if (!s.omit.contains("frontend.window"))
    out.file.add_tensor("frontend.window", GGML_TYPE_F32, {s.win_length}, hann_window(s.win_length));

  out.dims.d_model = s.hidden;
  out.dims.d_ff = s.intermediate;
  out.dims.n_layer = s.dec_layers;
  out.dims.hp = CausalLmHparams{static_cast<int32_t>(s.heads),
                                static_cast<int32_t>(s.kv_heads),
                                static_cast<int32_t>(s.head_dim),
                                static_cast<int32_t>(s.max_positions),
                                1e-5f,
                                10000.0f};
  out.variant.attention_scale = s.attention_multiplier;
  out.variant.residual_multiplier = s.residual_multiplier;
  out.variant.embedding_multiplier = s.embedding_multiplier;
  out.variant.logits_scaling = s.logits_scaling;
  const int64_t vocab = out.tokens.size();
  const bool untied = !s.tie_word_embeddings;
  out.lm = s.script.empty()
               ? testkit::seeded_lm(out.dims, vocab, s.seed, false, untied)
               : testkit::successor_lm(out.dims, vocab, s.script, false, untied, s.seed, out.variant);
  DecoderNaming naming;
  naming.tied_head = s.tie_word_embeddings;
  testkit::add_decoder_tensors(out.file, out.lm, out.dims, naming, s.dec_matrix_type, s.omit);
  return out;
}

std::vector<int32_t> script_ids(const std::vector<std::string>& pieces) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture_vocab());
  std::vector<int32_t> ids;
  for (const std::string& p : pieces) ids.push_back(tokens.id(p));
  return ids;
}

}  // namespace zelcor::granite::fixture
