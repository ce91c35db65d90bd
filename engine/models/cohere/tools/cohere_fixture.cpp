#include "cohere_fixture.h"

#include <algorithm>
#include <cmath>

#include "testkit/fastconformer_fixture.h"
#include "testkit/omitting_key_writer.h"

namespace zelcor::cohere::fixture {
namespace {

using testkit::element_count;
using Shaped = testkit::FixtureTensor;

std::vector<Shaped> tensor_list(const CohereFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32;
  const int64_t D = s.enc_d_model;
  const int64_t d = s.dec_hidden, I = s.dec_inner;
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
  t.push_back({"enc_dec_proj.weight", s.matrix_type, {D, d}});
  t.push_back({"enc_dec_proj.bias", f32, {d}});
  t.push_back({"dec.embed.token.weight", s.matrix_type, {d, kVocabSize}});
  t.push_back({"dec.embed.pos_enc", f32, {d, s.max_seq_len}});
  t.push_back({"dec.embed.norm.weight", f32, {d}});
  t.push_back({"dec.embed.norm.bias", f32, {d}});
  std::vector<Shaped> dec_block = {{"norm_self.weight", f32, {d}}, {"norm_self.bias", f32, {d}}};
  for (const char* attn : {"self_attn", "cross_attn"}) {
    if (std::string(attn) == "cross_attn") {
      dec_block.push_back({"norm_cross.weight", f32, {d}});
      dec_block.push_back({"norm_cross.bias", f32, {d}});
    }
    for (const char* p : {"q", "k", "v", "out"}) {
      dec_block.push_back({std::string(attn) + "." + p + ".weight", s.matrix_type, {d, d}});
      dec_block.push_back({std::string(attn) + "." + p + ".bias", f32, {d}});
    }
  }
  dec_block.push_back({"norm_ff.weight", f32, {d}});
  dec_block.push_back({"norm_ff.bias", f32, {d}});
  dec_block.push_back({"ff.dense_in.weight", s.matrix_type, {d, I}});
  dec_block.push_back({"ff.dense_in.bias", f32, {I}});
  dec_block.push_back({"ff.dense_out.weight", s.matrix_type, {I, d}});
  dec_block.push_back({"ff.dense_out.bias", f32, {d}});
  for (uint32_t i = 0; i < s.dec_n_layers; ++i) {
    for (const Shaped& e : dec_block) t.push_back({"dec.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
  }
  t.push_back({"dec.final_norm.weight", f32, {d}});
  t.push_back({"dec.final_norm.bias", f32, {d}});
  t.push_back({"head.bias", f32, {kVocabSize}});
  return t;
}

std::vector<float> seeded_tensor(const CohereFixtureSpec& s, size_t index, const Shaped& t) {
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  testkit::condition_fixture_values(t.name, v);
  return v;
}

// Row `r` (1 to 15) of the order-16 Walsh-Hadamard matrix, scaled to unit length: zero-mean and
// orthogonal to the other rows.
std::vector<float> hadamard_row(int r, int64_t width) {
  std::vector<float> v(static_cast<size_t>(width), 0.0f);
  for (int64_t j = 0; j < width && j < 16; ++j) v[static_cast<size_t>(j)] = (__builtin_popcount(r & j) % 2 ? -0.25f : 0.25f);
  return v;
}

// The direction of a token the script may produce: eos and the ordinary pieces; 0 for none.
int direction(int32_t token) {
  if (token == kEosId) return 1;
  if (token >= kFirstOrdinaryId && token < kFirstOrdinaryId + 14) return 2 + (token - kFirstOrdinaryId);
  return 0;
}

// Decoder weights of the position-scripted model; false when the tensor keeps its seeded values.
bool scripted_tensor(const CohereFixtureSpec& s, const Shaped& t, std::vector<float>& v) {
  constexpr float kPosition = 20.0f, kToken = 1.0f;
  const std::string& n = t.name;
  const int64_t d = s.dec_hidden;
  auto fill = [&](float x) { std::fill(v.begin(), v.end(), x); };
  if (n.find(".out.") != std::string::npos && n.starts_with("dec.blocks.")) {
    fill(0.0f);
  } else if (n.find("ff.dense_out") != std::string::npos) {
    fill(0.0f);
  } else if (n == "head.bias" || n.ends_with("embed.norm.bias") || n.ends_with("final_norm.bias")) {
    fill(0.0f);
  } else if (n.ends_with("embed.norm.weight") || n.ends_with("final_norm.weight")) {
    fill(1.0f);
  } else if (n == "dec.embed.token.weight") {
    fill(0.0f);
    for (int32_t tok = 0; tok < static_cast<int32_t>(t.ne[1]); ++tok) {
      if (direction(tok) == 0) continue;
      const std::vector<float> u = hadamard_row(direction(tok), d);
      for (int64_t j = 0; j < d; ++j) v[static_cast<size_t>(tok * d + j)] = kToken * u[static_cast<size_t>(j)];
    }
  } else if (n == "dec.embed.pos_enc") {
    fill(0.0f);
    for (size_t k = 0; k < s.script.size(); ++k) {
      const int64_t p = kPromptLength - 1 + static_cast<int64_t>(k);
      if (p >= t.ne[1] || direction(s.script[k]) == 0) continue;
      const std::vector<float> u = hadamard_row(direction(s.script[k]), d);
      for (int64_t j = 0; j < d; ++j) v[static_cast<size_t>(p * d + j)] = kPosition * u[static_cast<size_t>(j)];
    }
  } else {
    return false;
  }
  return true;
}

void add_keys(testkit::GgufFixture& f, const CohereFixtureSpec& s) {
  const testkit::OmittingKeyWriter put(f, s.omit);
  put.str("general.architecture", "cohere_asr");
  if (!s.variant.empty()) put.str("stt.variant", s.variant);
  put.u32("stt.cohere.encoder.n_layers", s.enc_n_layers);
  put.u32("stt.cohere.encoder.d_model", s.enc_d_model);
  put.u32("stt.cohere.encoder.n_heads", s.enc_n_heads);
  put.u32("stt.cohere.encoder.d_ff", s.enc_d_ff);
  put.u32("stt.cohere.encoder.conv_kernel", s.conv_kernel);
  put.u32("stt.cohere.encoder.subsampling_factor", s.subsampling_factor);
  put.u32("stt.cohere.encoder.subsampling_channels", s.subsampling_channels);
  put.u32("stt.cohere.encoder.pos_emb_max_len", s.pos_emb_max_len);
  put.u32("stt.cohere.decoder.n_layers", s.dec_n_layers);
  put.u32("stt.cohere.decoder.hidden_size", s.dec_hidden);
  put.u32("stt.cohere.decoder.n_heads", s.dec_n_heads);
  put.u32("stt.cohere.decoder.inner_size", s.dec_inner);
  put.u32("stt.cohere.decoder.max_seq_len", s.max_seq_len);
  put.str("stt.cohere.decoder.activation", s.activation);
  put.u32("stt.cohere.decoder_start_token_id", 4);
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
  put.f32("stt.frontend.f_min", s.f_min);
  put.f32("stt.frontend.f_max", s.f_max);
  if (!s.pad_mode.empty()) put.str("stt.frontend.pad_mode", s.pad_mode);
  if (!s.omit.contains("tokenizer")) {
    testkit::TokenizerBlock tok;
    tok.model = "unigram";
    tok.tokens = fixture_pieces(kVocabSize);
    tok.scores.assign(tok.tokens.size(), 0.0f);
    tok.token_type.assign(tok.tokens.size(), 1);
    tok.token_type[0] = 2;
    for (size_t i = 1; i < tok.tokens.size(); ++i) {
      if (tok.tokens[i].starts_with("<|")) tok.token_type[i] = 3;
    }
    tok.unknown_token_id = 0;
    if (s.eos) tok.eos_token_id = kEosId;
    f.set_tokenizer(tok);
  }
}

}  // namespace

std::vector<std::string> fixture_pieces(uint32_t count) {
  const std::string word = "\xE2\x96\x81";  // SentencePiece word start
  std::vector<std::string> pieces = {"<unk>",
                                     "<|endoftext|>",
                                     word,
                                     "<|startofcontext|>",
                                     "<|startoftranscript|>",
                                     "<|emo:undefined|>",
                                     "<|en|>",
                                     "<|de|>",
                                     "<|pnc|>",
                                     "<|noitn|>",
                                     "<|notimestamp|>",
                                     "<|nodiarize|>",
                                     word + "hi",
                                     word + "the",
                                     "re",
                                     word + "a",
                                     "b",
                                     word + "c"};
  for (uint32_t i = static_cast<uint32_t>(pieces.size()); i < count; ++i) pieces.push_back("p" + std::to_string(i));
  pieces.resize(count);
  return pieces;
}

testkit::GgufFixture make_cohere_fixture(const CohereFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  const std::vector<Shaped> tensors = tensor_list(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (spec.omit.contains(t.name)) continue;
    std::vector<float> values = seeded_tensor(spec, i, t);
    if (!spec.script.empty()) scripted_tensor(spec, t, values);
    f.add_tensor(t.name, t.type, t.ne, values);
  }
  return f;
}

std::vector<float> fixture_tensor_values(const CohereFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name != name) continue;
    std::vector<float> values = seeded_tensor(spec, i, tensors[i]);
    if (!spec.script.empty()) scripted_tensor(spec, tensors[i], values);
    return values;
  }
  return {};
}

}  // namespace zelcor::cohere::fixture
