#include "moonshine_streaming_fixture.h"

#include <optional>

#include "testkit/fastconformer_fixture.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/rotary_decoder_chain.h"
#include "testkit/unigram_tokenizer.h"

namespace zelcor::moonshine_streaming::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
using testkit::element_count;

constexpr int64_t kConvKernel = 5;
const std::string kKey = "stt.moonshine_streaming.";

std::vector<Shaped> tensor_list(const MoonshineStreamingFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32;
  auto m = [&](int64_t row) { return testkit::fixture_storage_type(s.matrix_type, row); };
  const int64_t e = s.enc_d_model, a = int64_t{s.enc_n_heads} * s.enc_head_dim, fe = s.enc_ffn_dim;
  const int64_t n = s.frame_len, p = s.max_position_embeddings, d = s.dec_d_model, fd = s.dec_ffn_dim;
  const int64_t v = s.vocab_size;
  std::vector<Shaped> t = {
      {"enc.embedder.comp.log_k", f32, {1}},
      {"enc.embedder.linear.weight", m(n), {n, e}},
      {"enc.embedder.conv1.weight", s.conv_type, {kConvKernel, e, 2 * e}},
      {"enc.embedder.conv1.bias", f32, {2 * e}},
      {"enc.embedder.conv2.weight", s.conv_type, {kConvKernel, 2 * e, e}},
      {"enc.embedder.conv2.bias", f32, {e}},
      {"enc.final_norm.weight", f32, {e}},
  };
  for (uint32_t i = 0; i < s.enc_n_layers; ++i) {
    const std::string prefix = "enc.blocks." + std::to_string(i) + ".";
    for (const Shaped& b : std::vector<Shaped>{{"norm_attn.weight", f32, {e}},
                                               {"attn.q.weight", m(e), {e, a}},
                                               {"attn.k.weight", m(e), {e, a}},
                                               {"attn.v.weight", m(e), {e, a}},
                                               {"attn.out.weight", m(a), {a, e}},
                                               {"norm_ffn.weight", f32, {e}},
                                               {"ffn.fc1.weight", m(e), {e, fe}},
                                               {"ffn.fc1.bias", f32, {fe}},
                                               {"ffn.fc2.weight", m(fe), {fe, e}},
                                               {"ffn.fc2.bias", f32, {e}}})
      t.push_back({prefix + b.name, b.type, b.ne});
  }
  t.push_back({"adapter.pos_emb.weight", m(e), {e, p}});
  if (s.adapter_has_proj) t.push_back({"adapter.proj.weight", m(e), {e, d}});
  t.push_back({"dec.token_embd.weight", m(d), {d, v}});
  t.push_back({"dec.final_norm.weight", f32, {d}});
  t.push_back({"dec.lm_head.weight", m(d), {d, v}});
  for (uint32_t i = 0; i < s.dec_n_layers; ++i) {
    const std::string prefix = "dec.blocks." + std::to_string(i) + ".";
    std::vector<Shaped> block = {{"norm_self.weight", f32, {d}}};
    for (const std::string attn : {"self_attn", "cross_attn"}) {
      if (attn == "cross_attn") block.push_back({"norm_cross.weight", f32, {d}});
      for (const char* proj : {"q", "k", "v", "out"})
        block.push_back({attn + "." + proj + ".weight", m(d), {d, d}});
    }
    block.push_back({"norm_ffn.weight", f32, {d}});
    block.push_back({"ffn.fc1.weight", m(d), {d, 2 * fd}});
    block.push_back({"ffn.fc1.bias", f32, {2 * fd}});
    block.push_back({"ffn.fc2.weight", m(fd), {fd, d}});
    block.push_back({"ffn.fc2.bias", f32, {d}});
    for (const Shaped& b : block) t.push_back({prefix + b.name, b.type, b.ne});
  }
  return t;
}

std::optional<testkit::RotaryDecoderChain> make_chain(const MoonshineStreamingFixtureSpec& s) {
  if (s.script.empty()) return std::nullopt;
  testkit::RotaryDecoderChainShape shape;
  shape.d_model = s.dec_d_model;
  shape.d_ff = s.dec_ffn_dim;
  shape.vocab = s.vocab_size;
  shape.start = kStartId;
  shape.seed = s.seed;
  return testkit::RotaryDecoderChain(shape, s.script, "moonshine_streaming fixture");
}

std::vector<float> tensor_values(const MoonshineStreamingFixtureSpec& s,
                                 const std::optional<testkit::RotaryDecoderChain>& chain, size_t index,
                                 const Shaped& t) {
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // Norm gains near 1 keep the activations well conditioned.
  if (t.name.find("norm") != std::string::npos && t.name.ends_with(".weight")) {
    for (float& x : v) x += 1.0f;
  }
  if (chain) chain->fill(t.name, v);
  return v;
}

void add_keys(testkit::GgufFixture& f, const MoonshineStreamingFixtureSpec& s) {
  const testkit::OmittingKeyWriter keys(f, s.omit, s.retyped);
  keys.str("general.architecture", "moonshine_streaming");
  if (!s.variant.empty()) keys.str("stt.variant", s.variant);
  keys.u32(kKey + "encoder.n_layers", s.enc_n_layers);
  keys.u32(kKey + "encoder.d_model", s.enc_d_model);
  keys.u32(kKey + "encoder.n_heads", s.enc_n_heads);
  keys.u32(kKey + "encoder.n_kv_heads", s.enc_n_heads);
  keys.u32(kKey + "encoder.head_dim", s.enc_head_dim);
  keys.u32(kKey + "encoder.ffn_dim", s.enc_ffn_dim);
  keys.str(kKey + "encoder.activation", "gelu");
  keys.f32(kKey + "encoder.frame_ms", static_cast<float>(s.frame_len) / 16.0f);
  keys.u32(kKey + "encoder.frame_len", s.frame_len);
  keys.u32_array(kKey + "encoder.sliding_windows", s.sliding_windows);
  keys.u32(kKey + "decoder.n_layers", s.dec_n_layers);
  keys.u32(kKey + "decoder.d_model", s.dec_d_model);
  keys.u32(kKey + "decoder.n_heads", s.dec_n_heads);
  keys.u32(kKey + "decoder.n_kv_heads", s.dec_n_heads);
  keys.u32(kKey + "decoder.head_dim", s.dec_head_dim);
  keys.u32(kKey + "decoder.ffn_dim", s.dec_ffn_dim);
  keys.str(kKey + "decoder.activation", "silu");
  keys.u32(kKey + "decoder.vocab_size", s.vocab_size);
  keys.u32(kKey + "decoder.max_position_embeddings", s.max_position_embeddings);
  keys.boolean(kKey + "decoder.tie_word_embeddings", false);
  keys.u32(kKey + "bos_token_id", kStartId);
  keys.u32(kKey + "eos_token_id", kEosId);
  keys.u32(kKey + "pad_token_id", kPadId);
  keys.u32(kKey + "decoder_start_token_id", kStartId);
  keys.f32(kKey + "partial_rotary_factor", s.partial_rotary_factor);
  keys.f32(kKey + "rope_theta", s.rope_theta);
  keys.boolean(kKey + "attention_bias", false);
  keys.u32(kKey + "pad_head_dim_to_multiple_of", s.pad_head_dim_to_multiple_of);
  keys.f32(kKey + "cmvn_eps", s.cmvn_eps);
  keys.u32(kKey + "encoder_hidden_size", s.enc_d_model);
  keys.boolean(kKey + "adapter_has_proj", s.adapter_has_proj);
  keys.str("stt.frontend.type", "raw");
  keys.u32("stt.frontend.sample_rate", 16000);
  keys.boolean("stt.capability.lang_detect", false);
  keys.boolean("stt.capability.translate", false);
  keys.boolean("stt.capability.timestamps", false);
  keys.boolean("stt.capability.streaming", true);
  if (!s.omit.contains("tokenizer")) {
    f.set_tokenizer(testkit::unigram_tokenizer(fixture_pieces(s.vocab_size), kPadId, kStartId, kEosId));
  }
}

}  // namespace

std::vector<std::string> fixture_pieces(uint32_t count) {
  const std::string word = "\xE2\x96\x81";  // SentencePiece word start
  std::vector<std::string> pieces = {"<unk>", "<s>", "</s>", word + "one", word + "two", "s", word + "go"};
  for (uint32_t i = static_cast<uint32_t>(pieces.size()); i < count; ++i)
    pieces.push_back("p" + std::to_string(i));
  pieces.resize(count);
  return pieces;
}

testkit::GgufFixture make_moonshine_streaming_fixture(const MoonshineStreamingFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  const std::vector<Shaped> tensors = tensor_list(spec);
  const std::optional<testkit::RotaryDecoderChain> chain = make_chain(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (!spec.omit.contains(t.name)) f.add_tensor(t.name, t.type, t.ne, tensor_values(spec, chain, i, t));
  }
  return f;
}

std::vector<float> fixture_tensor_values(const MoonshineStreamingFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  const std::optional<testkit::RotaryDecoderChain> chain = make_chain(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name) return tensor_values(spec, chain, i, tensors[i]);
  }
  return {};
}

}  // namespace zelcor::moonshine_streaming::fixture
