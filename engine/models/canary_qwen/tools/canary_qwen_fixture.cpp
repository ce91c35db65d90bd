#include "canary_qwen_fixture.h"

#include "core/lm/decoder_weights.h"
#include "testkit/decoder_fixture.h"
#include "testkit/fastconformer_fixture.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/successor_decoder.h"

namespace zelcor::canary_qwen::fixture {
namespace {

using Shaped = testkit::FixtureTensor;

ggml_type override_type(const CanaryQwenFixtureSpec& s, const Shaped& t) {
  const auto found = s.tensor_types.find(t.name);
  return found != s.tensor_types.end() ? found->second : t.type;
}

std::vector<Shaped> encoder_tensors(const CanaryQwenFixtureSpec& s) {
  const int64_t D = s.enc_d_model, H = s.hidden_size;
  const int64_t sub = s.subsampling_factor > 0 ? s.subsampling_factor : 1;
  testkit::FastConformerFixtureDims enc;
  enc.n_layers = s.enc_n_layers;
  enc.d_model = D;
  enc.n_heads = s.enc_n_heads;
  enc.d_ff = s.enc_d_ff;
  enc.conv_kernel = s.conv_kernel;
  enc.channels = s.subsampling_channels;
  enc.pre_encode_width = static_cast<int64_t>(s.subsampling_channels) * (s.num_mels / sub);
  enc.matrix_type = s.matrix_type;
  enc.conv_type = s.conv_type;
  enc.pointwise_type = s.pointwise_type;
  std::vector<Shaped> t = testkit::fastconformer_fixture_tensors(enc);
  t.push_back({"enc.proj.weight", s.matrix_type, {D, H}});
  t.push_back({"enc.proj.bias", GGML_TYPE_F32, {H}});
  for (Shaped& e : t) {
    if (e.type == s.matrix_type) e.type = testkit::fixture_storage_type(e.type, e.ne[0]);
    e.type = override_type(s, e);
  }
  return t;
}

// The decoder's tensors, for those a test gives a type or values of their own.
std::vector<Shaped> decoder_tensors(const CanaryQwenFixtureSpec& s) {
  const int64_t H = s.hidden_size, I = s.intermediate_size, hd = s.head_dim;
  const int64_t kv = static_cast<int64_t>(s.n_kv_heads) * hd, q = static_cast<int64_t>(s.dec_n_heads) * hd;
  const ggml_type m = s.matrix_type, f32 = GGML_TYPE_F32;
  std::vector<Shaped> t = {{"dec.token_embd.weight", m, {H, static_cast<int64_t>(fixture_tokens(s).size())}}};
  for (uint32_t i = 0; i < s.dec_n_layers; ++i) {
    auto name = [&](const char* suffix) { return decoder_layer_tensor_name("blocks", static_cast<int>(i), suffix); };
    const std::vector<Shaped> layer = {
        {name("norm_attn.weight"), f32, {H}},   {name("norm_ffn.weight"), f32, {H}},
        {name("attn.q.weight"), m, {H, q}},     {name("attn.k.weight"), m, {H, kv}},
        {name("attn.v.weight"), m, {H, kv}},    {name("attn.o.weight"), m, {q, H}},
        {name("attn.q_norm.weight"), f32, {hd}}, {name("attn.k_norm.weight"), f32, {hd}},
        {name("ffn.gate.weight"), m, {H, I}},   {name("ffn.up.weight"), m, {H, I}},
        {name("ffn.down.weight"), m, {I, H}},
    };
    t.insert(t.end(), layer.begin(), layer.end());
  }
  t.push_back({"dec.output_norm.weight", f32, {H}});
  for (Shaped& e : t) e.type = override_type(s, e);
  return t;
}

std::vector<float> seeded_tensor(const CanaryQwenFixtureSpec& s, size_t index, const Shaped& t) {
  const auto given = s.values.find(t.name);
  if (given != s.values.end()) return given->second;
  std::vector<float> v =
      testkit::seeded_values(s.seed * 1000003u + index, testkit::element_count(t.ne), s.scale);
  testkit::condition_fixture_values(t.name, v);
  return v;
}

bool replaced(const CanaryQwenFixtureSpec& s, const std::string& name) {
  return s.tensor_types.contains(name) || s.values.contains(name);
}

testkit::ref::DecoderDims decoder_dims_of(const CanaryQwenFixtureSpec& s) {
  testkit::ref::DecoderDims dims;
  dims.d_model = s.hidden_size;
  dims.d_ff = s.intermediate_size;
  dims.n_layer = s.dec_n_layers;
  dims.hp = {static_cast<int32_t>(s.dec_n_heads), static_cast<int32_t>(s.n_kv_heads),
             static_cast<int32_t>(s.head_dim), static_cast<int32_t>(s.max_position_embeddings), s.rms_norm_eps,
             s.rope_theta};
  return dims;
}

// Adds the decoder's tensors and returns the decoder as the file holds them.
testkit::ref::LmRef add_decoder(testkit::GgufFixture& f, const CanaryQwenFixtureSpec& s, int64_t vocab) {
  const testkit::ref::DecoderDims dims = decoder_dims_of(s);
  testkit::ref::LmRef lm = s.script.empty() ? testkit::seeded_lm(dims, vocab, s.seed, true, false)
                                            : testkit::successor_lm(dims, vocab, s.script, true, false, s.seed);
  const std::vector<Shaped> own = decoder_tensors(s);
  std::set<std::string> omit = s.omit;
  for (const Shaped& t : own) {
    if (replaced(s, t.name)) omit.insert(t.name);
  }
  DecoderNaming naming;
  naming.qk_norm = true;
  testkit::add_decoder_tensors(f, lm, dims, naming, s.matrix_type, omit);
  for (size_t i = 0; i < own.size(); ++i) {
    if (replaced(s, own[i].name) && !s.omit.contains(own[i].name))
      f.add_tensor(own[i].name, own[i].type, own[i].ne, seeded_tensor(s, 5000 + i, own[i]));
  }
  return lm;
}

void add_keys(testkit::GgufFixture& f, const CanaryQwenFixtureSpec& s, const testkit::ByteBpeTokens& tokens) {
  const testkit::OmittingKeyWriter writer(f, s.omit, s.retyped);
  struct Put {
    const testkit::OmittingKeyWriter& w;
    const std::map<std::string, uint32_t>& values;
    void u32(const std::string& key, uint32_t value) const {
      const auto given = values.find(key);
      w.u32(key, given != values.end() ? given->second : value);
    }
    void i32(const std::string& key, int32_t value) const { w.i32(key, value); }
    void f32(const std::string& key, float value) const { w.f32(key, value); }
    void str(const std::string& key, const std::string& value) const { w.str(key, value); }
    void boolean(const std::string& key, bool value) const { w.boolean(key, value); }
  } put{writer, s.u32_values};
  put.str("general.architecture", "canary_qwen");
  if (!s.variant.empty()) put.str("stt.variant", s.variant);
  const std::string e = "stt.canary_qwen.encoder.", p = "stt.canary_qwen.perception.",
                    d = "stt.canary_qwen.decoder.";
  put.u32(e + "n_layers", s.enc_n_layers);
  put.u32(e + "d_model", s.enc_d_model);
  put.u32(e + "n_heads", s.enc_n_heads);
  put.u32(e + "d_ff", s.enc_d_ff);
  put.u32(e + "conv_kernel", s.conv_kernel);
  put.u32(e + "subsampling_factor", s.subsampling_factor);
  put.u32(e + "subsampling_channels", s.subsampling_channels);
  put.u32(e + "pos_emb_max_len", s.pos_emb_max_len);
  if (s.output_dim) put.u32(p + "output_dim", *s.output_dim);
  const int32_t locator = s.audio_locator_id ? *s.audio_locator_id : tokens.id(kAudioPiece);
  switch (s.audio_locator_type) {
    case KeyType::U32: put.u32(p + "audio_locator_id", static_cast<uint32_t>(locator)); break;
    case KeyType::I32: put.i32(p + "audio_locator_id", locator); break;
    case KeyType::F32: put.f32(p + "audio_locator_id", static_cast<float>(locator)); break;
  }
  put.u32(d + "n_layers", s.dec_n_layers);
  put.u32(d + "hidden_size", s.hidden_size);
  put.u32(d + "intermediate_size", s.intermediate_size);
  put.u32(d + "n_heads", s.dec_n_heads);
  put.u32(d + "n_kv_heads", s.n_kv_heads);
  put.u32(d + "head_dim", s.head_dim);
  put.u32(d + "max_position_embeddings", s.max_position_embeddings);
  put.u32(d + "vocab_size", s.vocab_size.value_or(static_cast<uint32_t>(tokens.size())));
  put.f32(d + "rms_norm_eps", s.rms_norm_eps);
  put.f32(d + "rope_theta", s.rope_theta);
  put.boolean(d + "tie_word_embeddings", true);
  put.u32("stt.frontend.sample_rate", s.sample_rate);
  put.u32("stt.frontend.num_mels", s.num_mels);
  put.u32("stt.frontend.n_fft", s.n_fft);
  put.u32("stt.frontend.win_length", s.win_length);
  put.u32("stt.frontend.hop_length", s.hop_length);
  put.f32("stt.frontend.pre_emphasis", 0.97f);
  put.f32("stt.frontend.f_min", 0.0f);
  put.f32("stt.frontend.f_max", 8000.0f);
  put.str("stt.frontend.pad_mode", s.pad_mode);
  put.str("stt.frontend.normalize", s.normalize);
  if (!s.omit.contains("tokenizer")) {
    testkit::TokenizerBlock block = tokens.block;
    if (!s.merges) block.merges.clear();
    f.set_tokenizer(block);
  }
}

}  // namespace

std::vector<std::string> default_words() {
  return {"user", "\n", "Transcribe", " the", " following", ":", " ", "assistant", " hello", " world", "."};
}

std::vector<std::string> default_specials() { return {"<|endoftext|>", "<|im_start|>", "<|im_end|>", kAudioPiece}; }

testkit::ByteBpeTokens fixture_tokens(const CanaryQwenFixtureSpec& spec) {
  testkit::ByteBpeVocab vocab;
  vocab.words = spec.words;
  vocab.specials = spec.specials;
  vocab.eos = spec.eos;
  testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(vocab);
  testkit::TokenizerBlock& b = tokens.block;
  for (int32_t n = 0; static_cast<int32_t>(b.tokens.size()) < kMinVocab; ++n) {
    b.tokens.push_back("<|reserved_" + std::to_string(n) + "|>");
    b.token_type.push_back(3);
  }
  return tokens;
}

testkit::GgufFixture make_canary_qwen_fixture(const CanaryQwenFixtureSpec& spec) {
  const testkit::ByteBpeTokens tokens = fixture_tokens(spec);
  testkit::GgufFixture f;
  add_keys(f, spec, tokens);
  const std::vector<Shaped> encoder = encoder_tensors(spec);
  for (size_t i = 0; i < encoder.size(); ++i) {
    if (!spec.omit.contains(encoder[i].name))
      f.add_tensor(encoder[i].name, encoder[i].type, encoder[i].ne, seeded_tensor(spec, i, encoder[i]));
  }
  add_decoder(f, spec, tokens.size());
  return f;
}

FixtureDecoder fixture_decoder(const CanaryQwenFixtureSpec& spec) {
  testkit::GgufFixture scratch;
  FixtureDecoder out;
  out.dims = decoder_dims_of(spec);
  out.lm = add_decoder(scratch, spec, fixture_tokens(spec).size());
  return out;
}

std::vector<float> fixture_tensor_values(const CanaryQwenFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> encoder = encoder_tensors(spec);
  for (size_t i = 0; i < encoder.size(); ++i) {
    const Shaped& t = encoder[i];
    if (t.name != name) continue;
    const std::vector<float> values = seeded_tensor(spec, i, t);
    return t.type == GGML_TYPE_F32 ? values : testkit::stored_values(t.type, values, t.ne[0]);
  }
  return {};
}

}  // namespace zelcor::canary_qwen::fixture
