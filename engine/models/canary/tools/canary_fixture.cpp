#include "canary_fixture.h"

#include <algorithm>
#include <iterator>

#include "testkit/fastconformer_fixture.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::canary::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
const std::string kWord = "\xE2\x96\x81";  // SentencePiece word start

std::vector<Shaped> tensor_list(const CanaryFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32;
  const int64_t D = s.enc_d_model, d = s.dec_d_model, F = s.dec_d_ff, V = s.vocab_size;
  const int64_t sub = s.subsampling_factor > 0 ? s.subsampling_factor : 1;
  auto matrix = [&](int64_t row) { return testkit::fixture_storage_type(s.matrix_type, row); };
  testkit::FastConformerFixtureDims enc;
  enc.n_layers = s.enc_n_layers;
  enc.d_model = D;
  enc.n_heads = s.enc_n_heads;
  enc.d_ff = s.enc_d_ff;
  enc.conv_kernel = s.conv_kernel;
  enc.channels = s.subsampling_channels;
  enc.pre_encode_width = static_cast<int64_t>(s.subsampling_channels) * (s.num_mels / sub);
  enc.matrix_type = matrix(D);
  std::vector<Shaped> t = testkit::fastconformer_fixture_tensors(enc);
  if (s.encoder_decoder_proj) {
    t.push_back({"enc.proj.weight", matrix(D), {D, d}});
    t.push_back({"enc.proj.bias", f32, {d}});
  }
  t.push_back({"dec.embed.token.weight", matrix(d), {d, V}});
  t.push_back({"dec.embed.pos_enc", f32, {d, s.max_position}});
  t.push_back({"dec.embed.norm.weight", f32, {d}});
  t.push_back({"dec.embed.norm.bias", f32, {d}});
  std::vector<Shaped> layer;
  for (const char* n : {"norm1", "norm2", "norm3"}) {
    layer.push_back({std::string(n) + ".weight", f32, {d}});
    layer.push_back({std::string(n) + ".bias", f32, {d}});
  }
  for (const char* attn : {"self_attn", "cross_attn"}) {
    for (const char* p : {"q", "k", "v", "o"}) {
      layer.push_back({std::string(attn) + "." + p + ".weight", matrix(d), {d, d}});
      layer.push_back({std::string(attn) + "." + p + ".bias", f32, {d}});
    }
  }
  layer.push_back({"ffn.up.weight", matrix(d), {d, F}});
  layer.push_back({"ffn.up.bias", f32, {F}});
  layer.push_back({"ffn.down.weight", matrix(F), {F, d}});
  layer.push_back({"ffn.down.bias", f32, {d}});
  for (uint32_t i = 0; i < s.dec_n_layers; ++i) {
    for (const Shaped& e : layer)
      t.push_back({"dec.layer." + std::to_string(i) + "." + e.name, e.type, e.ne});
  }
  t.push_back({"dec.norm.weight", f32, {d}});
  t.push_back({"dec.norm.bias", f32, {d}});
  t.push_back({"dec.head.weight", matrix(d), {d, V}});
  t.push_back({"dec.head.bias", f32, {V}});
  return t;
}

std::vector<float> seeded_tensor(const CanaryFixtureSpec& s, size_t index, const Shaped& t) {
  std::vector<float> v =
      testkit::seeded_values(s.seed * 1000003u + index, testkit::element_count(t.ne), s.scale);
  testkit::condition_fixture_values(t.name, v);
  if (t.name.find("cross_attn.v.weight") != std::string::npos ||
      t.name.find("cross_attn.o.weight") != std::string::npos)
    for (float& x : v) x *= s.cross_gain;
  return v;
}

// Row `r` (1 to 15) of the order-16 Walsh-Hadamard matrix, scaled to unit length: zero-mean and
// orthogonal to the other rows.
std::vector<float> hadamard_row(int r, int64_t width) {
  std::vector<float> v(static_cast<size_t>(width), 0.0f);
  for (int64_t j = 0; j < width && j < 16; ++j)
    v[static_cast<size_t>(j)] = (__builtin_popcount(static_cast<unsigned>(r & j)) % 2 ? -0.25f : 0.25f);
  return v;
}

// The direction of a token the script may produce; 0 for none.
int direction(int32_t token) {
  const auto* it = std::find(std::begin(kScriptable), std::end(kScriptable), token);
  return it == std::end(kScriptable) ? 0 : static_cast<int>(it - std::begin(kScriptable)) + 1;
}

void fill_directions(std::vector<float>& v, int64_t d, int64_t rows, float length) {
  std::fill(v.begin(), v.end(), 0.0f);
  for (int32_t tok = 0; tok < rows; ++tok) {
    if (direction(tok) == 0) continue;
    const std::vector<float> u = hadamard_row(direction(tok), d);
    for (int64_t j = 0; j < d; ++j) v[static_cast<size_t>(tok * d + j)] = length * u[static_cast<size_t>(j)];
  }
}

// Decoder weights of the position-scripted model; false when the tensor keeps its seeded values.
bool scripted_tensor(const CanaryFixtureSpec& s, const Shaped& t, std::vector<float>& v) {
  constexpr float kPosition = 20.0f, kToken = 1.0f;
  const std::string& n = t.name;
  const int64_t d = s.dec_d_model;
  auto fill = [&](float x) { std::fill(v.begin(), v.end(), x); };
  if (n.starts_with("dec.layer.") &&
      (n.find("_attn.o.") != std::string::npos || n.find("ffn.down.") != std::string::npos)) {
    fill(0.0f);
  } else if (n == "dec.head.bias" || n == "dec.embed.norm.bias" || n == "dec.norm.bias") {
    fill(0.0f);
  } else if (n == "dec.embed.norm.weight" || n == "dec.norm.weight") {
    fill(1.0f);
  } else if (n == "dec.embed.token.weight" || n == "dec.head.weight") {
    fill_directions(v, d, t.ne[1], kToken);
  } else if (n == "dec.embed.pos_enc") {
    fill(0.0f);
    for (size_t k = 0; k < s.script.size(); ++k) {
      const int64_t p = s.script_prompt_length - 1 + static_cast<int64_t>(k);
      if (p >= t.ne[1] || direction(s.script[k]) == 0) continue;
      const std::vector<float> u = hadamard_row(direction(s.script[k]), d);
      for (int64_t j = 0; j < d; ++j)
        v[static_cast<size_t>(p * d + j)] = kPosition * u[static_cast<size_t>(j)];
    }
  } else {
    return false;
  }
  return true;
}

std::vector<float> tensor_values(const CanaryFixtureSpec& s, size_t index, const Shaped& t) {
  std::vector<float> values = seeded_tensor(s, index, t);
  if (!s.script.empty()) scripted_tensor(s, t, values);
  return values;
}

void add_tokenizer(testkit::GgufFixture& f, const CanaryFixtureSpec& s) {
  testkit::TokenizerBlock tok;
  tok.model = "unigram";
  tok.tokens = fixture_pieces();
  tok.scores.assign(tok.tokens.size(), 0.0f);
  tok.token_type.assign(tok.tokens.size(), 1);
  for (size_t i = 0; i < tok.tokens.size(); ++i) {
    const std::string& p = tok.tokens[i];
    if (p == "<unk>") tok.token_type[i] = 2;
    if (p.starts_with("<|") || p == "<pad>") tok.token_type[i] = 3;
  }
  tok.unknown_token_id = 0;
  if (s.eos) tok.eos_token_id = kEosId;
  f.set_tokenizer(tok);
}

void add_keys(testkit::GgufFixture& f, const CanaryFixtureSpec& s) {
  const testkit::OmittingKeyWriter put(f, s.omit, s.retyped);
  put.str("general.architecture", "canary");
  if (!s.variant.empty()) put.str("stt.variant", s.variant);
  if (s.general_languages) put.str_array("general.languages", *s.general_languages);
  if (s.translation_pairs) put.str_array("stt.translation.pairs", *s.translation_pairs);
  const std::string e = "stt.canary.encoder.", dec = "stt.canary.decoder.", tk = "stt.canary.tokenizer.";
  put.u32(e + "n_layers", s.enc_n_layers);
  put.u32(e + "d_model", s.enc_d_model);
  put.u32(e + "n_heads", s.enc_n_heads);
  put.u32(e + "d_ff", s.enc_d_ff);
  put.u32(e + "conv_kernel", s.conv_kernel);
  put.u32(e + "subsampling_factor", s.subsampling_factor);
  put.u32(e + "subsampling_channels", s.subsampling_channels);
  put.u32(e + "pos_emb_max_len", s.pos_emb_max_len);
  put.boolean(e + "use_bias", true);
  put.u32(dec + "n_layers", s.dec_n_layers);
  put.u32(dec + "d_model", s.dec_d_model);
  put.u32(dec + "n_heads", s.dec_n_heads);
  put.u32(dec + "d_ff", s.dec_d_ff);
  put.u32(dec + "max_position", s.max_position);
  put.u32(dec + "vocab_size", s.vocab_size);
  put.str(dec + "activation", s.activation);
  put.boolean(dec + "pre_ln", true);
  put.boolean(dec + "learn_positional_encodings", false);
  put.boolean(dec + "encoder_decoder_proj", s.encoder_decoder_proj);
  put.str(tk + "prompt_format", s.prompt_format);
  put.boolean(tk + "single_sp", s.single_sp);
  if (s.lang_codes) put.str_array(tk + "lang_codes", *s.lang_codes);
  put.i32_array(tk + "lang_offsets", s.lang_offsets);
  put.i32_array(tk + "lang_sizes", s.lang_sizes);
  for (const auto& [name, id] : s.special) {
    const std::string key = "stt.canary.special." + name;
    if (s.u32_keys.contains(name))
      put.u32(key, static_cast<uint32_t>(id));
    else
      put.i32(key, id);
  }
  put.str("stt.frontend.type", s.frontend_type);
  put.u32("stt.frontend.num_mels", s.num_mels);
  put.u32("stt.frontend.sample_rate", s.sample_rate);
  put.u32("stt.frontend.n_fft", s.n_fft);
  put.u32("stt.frontend.win_length", s.win_length);
  put.u32("stt.frontend.hop_length", s.hop_length);
  put.str("stt.frontend.window", s.window);
  put.str("stt.frontend.normalize", s.normalize);
  put.f32("stt.frontend.dither", 1e-5f);
  put.f32("stt.frontend.pre_emphasis", 0.97f);
  put.f32("stt.frontend.f_min", 0.0f);
  put.f32("stt.frontend.f_max", 8000.0f);
  if (!s.pad_mode.empty()) put.str("stt.frontend.pad_mode", s.pad_mode);
  if (!s.omit.contains("tokenizer")) add_tokenizer(f, s);
}

}  // namespace

std::vector<std::string> fixture_pieces() {
  std::vector<std::string> pieces = {"<unk>",
                                     "<|endoftext|>",
                                     "<|startoftranscript|>",
                                     "<|startofcontext|>",
                                     "<|emo:undefined|>",
                                     "<|en|>",
                                     "<|de|>",
                                     "<|fr|>",
                                     "<|pnc|>",
                                     "<|nopnc|>",
                                     "<|noitn|>",
                                     "<|notimestamp|>",
                                     "<|nodiarize|>",
                                     "<|transcribe|>",
                                     "<|translate|>",
                                     "<pad>",
                                     kWord};
  for (int lang = 0; lang < 2; ++lang) {
    for (const std::string& p : {std::string("<unk>"), kWord, std::string("h"), std::string("i"),
                                 std::string("hi"), kWord + "hi", std::string("a"), std::string("b")})
      pieces.push_back(p);
  }
  for (const std::string& p : {kWord + "the", kWord + "cat", std::string("s"), kWord + "sat", kWord + "on",
                               kWord + "mat", std::string(".")})
    pieces.push_back(p);
  return pieces;
}

std::map<std::string, int32_t> default_special_ids() {
  return {{"startoftranscript_id", kStartOfTranscript},
          {"endoftext_id", kEosId},
          {"pad_id", kPad},
          {"startofcontext_id", kStartOfContext},
          {"pnc_id", kPnc},
          {"nopnc_id", kNoPnc},
          {"noitn_id", kNoItn},
          {"notimestamp_id", kNoTimestamp},
          {"nodiarize_id", kNoDiarize},
          {"transcribe_id", kTranscribe},
          {"translate_id", kTranslate},
          {"lang.en_id", kEn},
          {"lang.de_id", kDe},
          {"lang.fr_id", kFr}};
}

testkit::GgufFixture make_canary_fixture(const CanaryFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  const std::vector<Shaped> tensors = tensor_list(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (spec.omit.contains(t.name)) continue;
    f.add_tensor(t.name, t.type, t.ne, tensor_values(spec, i, t));
  }
  return f;
}

std::vector<float> fixture_tensor_values(const CanaryFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name) return tensor_values(spec, i, tensors[i]);
  }
  return {};
}

}  // namespace zelcor::canary::fixture
