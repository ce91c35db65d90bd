#include "moonshine_fixture.h"

#include <optional>

#include "testkit/fastconformer_fixture.h"
#include "testkit/omitting_key_writer.h"
#include "testkit/rotary_decoder_chain.h"
#include "testkit/unigram_tokenizer.h"

namespace zelcor::moonshine::fixture {
namespace {

using Shaped = testkit::FixtureTensor;
using testkit::element_count;

std::vector<Shaped> tensor_list(const MoonshineFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32, m = s.matrix_type;
  const int64_t d = s.d_model, fe = s.enc_ffn_dim, fd = s.dec_ffn_dim, c1 = s.stem_channel_1;
  auto kernel = [&](size_t i) {
    return static_cast<int64_t>(i < s.kernel_sizes.size() ? s.kernel_sizes[i] : 1);
  };
  std::vector<Shaped> t = {
      {"enc.conv.0.weight", s.conv_type, {kernel(0), 1, d}},
      {"enc.conv.1.weight", s.conv_type, {kernel(1), d, c1}},
      {"enc.conv.1.bias", f32, {c1}},
      {"enc.conv.2.weight", s.conv_type, {kernel(2), c1, d}},
      {"enc.conv.2.bias", f32, {d}},
      {"enc.conv.norm.weight", f32, {d}},
      {"enc.conv.norm.bias", f32, {d}},
      {"enc.final_norm.weight", f32, {d}},
  };
  for (uint32_t i = 0; i < s.enc_n_layers; ++i) {
    const std::string p = "enc.blocks." + std::to_string(i) + ".";
    for (const Shaped& e : std::vector<Shaped>{{"norm_attn.weight", f32, {d}},
                                               {"attn.q.weight", m, {d, d}},
                                               {"attn.k.weight", m, {d, d}},
                                               {"attn.v.weight", m, {d, d}},
                                               {"attn.out.weight", m, {d, d}},
                                               {"norm_ffn.weight", f32, {d}},
                                               {"ffn.fc1.weight", m, {d, fe}},
                                               {"ffn.fc1.bias", f32, {fe}},
                                               {"ffn.fc2.weight", m, {fe, d}},
                                               {"ffn.fc2.bias", f32, {d}}})
      t.push_back({p + e.name, e.type, e.ne});
  }
  t.push_back({"dec.token_embd.weight", m, {d, s.vocab_size}});
  t.push_back({"dec.final_norm.weight", f32, {d}});
  for (uint32_t i = 0; i < s.dec_n_layers; ++i) {
    const std::string p = "dec.blocks." + std::to_string(i) + ".";
    std::vector<Shaped> block = {{"norm_self.weight", f32, {d}}};
    for (const char* attn : {"self_attn", "cross_attn"}) {
      if (std::string(attn) == "cross_attn") block.push_back({"norm_cross.weight", f32, {d}});
      for (const char* proj : {"q", "k", "v", "out"})
        block.push_back({std::string(attn) + "." + proj + ".weight", m, {d, d}});
    }
    block.push_back({"norm_ffn.weight", f32, {d}});
    block.push_back({"ffn.fc1.weight", m, {d, 2 * fd}});
    block.push_back({"ffn.fc1.bias", f32, {2 * fd}});
    block.push_back({"ffn.fc2.weight", m, {fd, d}});
    block.push_back({"ffn.fc2.bias", f32, {d}});
    for (const Shaped& e : block) t.push_back({p + e.name, e.type, e.ne});
  }
  return t;
}

std::vector<float> seeded_tensor(const MoonshineFixtureSpec& s, size_t index, const Shaped& t) {
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // Norm gains near 1 keep the activations well conditioned.
  if (t.name.find("norm") != std::string::npos && t.name.ends_with(".weight")) {
    for (float& x : v) x += 1.0f;
  }
  return v;
}

// The token chain of the fixture's script; none without a script.
std::optional<testkit::RotaryDecoderChain> make_chain(const MoonshineFixtureSpec& s) {
  if (s.script.empty()) return std::nullopt;
  testkit::RotaryDecoderChainShape shape;
  shape.d_model = s.d_model;
  shape.d_ff = s.dec_ffn_dim;
  shape.vocab = s.vocab_size;
  shape.start = kStartId;
  shape.seed = s.seed;
  return testkit::RotaryDecoderChain(shape, s.script, "moonshine fixture");
}

std::vector<float> tensor_values(const MoonshineFixtureSpec& spec,
                                 const std::optional<testkit::RotaryDecoderChain>& chain, size_t index,
                                 const Shaped& t) {
  std::vector<float> values = seeded_tensor(spec, index, t);
  if (chain) chain->fill(t.name, values);
  return values;
}

void add_keys(testkit::GgufFixture& f, const MoonshineFixtureSpec& s) {
  const testkit::OmittingKeyWriter keys(f, s.omit);
  keys.str("general.architecture", "moonshine");
  if (!s.variant.empty()) keys.str("stt.variant", s.variant);
  keys.u32("stt.moonshine.encoder.n_layers", s.enc_n_layers);
  keys.u32("stt.moonshine.encoder.d_model", s.d_model);
  keys.u32("stt.moonshine.encoder.n_heads", s.enc_n_heads);
  keys.u32("stt.moonshine.encoder.ffn_dim", s.enc_ffn_dim);
  keys.str("stt.moonshine.encoder.activation", "gelu");
  keys.u32("stt.moonshine.decoder.n_layers", s.dec_n_layers);
  keys.u32("stt.moonshine.decoder.d_model", s.d_model);
  keys.u32("stt.moonshine.decoder.n_heads", s.dec_n_heads);
  keys.u32("stt.moonshine.decoder.ffn_dim", s.dec_ffn_dim);
  keys.str("stt.moonshine.decoder.activation", "silu");
  keys.u32("stt.moonshine.decoder.vocab_size", s.vocab_size);
  keys.u32("stt.moonshine.decoder.max_position_embeddings", s.max_position_embeddings);
  keys.u32("stt.moonshine.bos_token_id", kStartId);
  keys.u32("stt.moonshine.eos_token_id", kEosId);
  keys.u32("stt.moonshine.pad_token_id", kPadId);
  keys.u32("stt.moonshine.decoder_start_token_id", kStartId);
  keys.f32("stt.moonshine.partial_rotary_factor", s.partial_rotary_factor);
  keys.f32("stt.moonshine.rope_theta", s.rope_theta);
  keys.u32("stt.moonshine.pad_head_dim_to_multiple_of", s.pad_head_dim_to_multiple_of);
  keys.u32_array("stt.moonshine.conv_stem.channels", {s.d_model, s.stem_channel_1, s.d_model});
  keys.u32_array("stt.moonshine.conv_stem.kernel_sizes", s.kernel_sizes);
  keys.u32_array("stt.moonshine.conv_stem.strides", s.strides);
  keys.u32("stt.moonshine.conv_stem.groupnorm_num_groups", 1);
  keys.f32("stt.moonshine.conv_stem.groupnorm_eps", 1e-5f);
  keys.str("stt.frontend.type", "raw");
  keys.u32("stt.frontend.sample_rate", 16000);
  if (!s.omit.contains("tokenizer")) {
    f.set_tokenizer(testkit::unigram_tokenizer(fixture_pieces(s.vocab_size), kPadId, kStartId, kEosId));
  }
}

}  // namespace

std::vector<std::string> fixture_pieces(uint32_t count) {
  const std::string word = "\xE2\x96\x81";  // SentencePiece word start
  std::vector<std::string> pieces = {"<unk>", "<s>",      "</s>", word + "hi", word + "the",
                                     "re",    word + "a", "b",    word + "c"};
  for (uint32_t i = static_cast<uint32_t>(pieces.size()); i < count; ++i)
    pieces.push_back("p" + std::to_string(i));
  pieces.resize(count);
  return pieces;
}

testkit::GgufFixture make_moonshine_fixture(const MoonshineFixtureSpec& spec) {
  testkit::GgufFixture f;
  add_keys(f, spec);
  const std::vector<Shaped> tensors = tensor_list(spec);
  const std::optional<testkit::RotaryDecoderChain> chain = make_chain(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (spec.omit.contains(t.name)) continue;
    f.add_tensor(t.name, t.type, t.ne, tensor_values(spec, chain, i, t));
  }
  return f;
}

std::vector<float> fixture_tensor_values(const MoonshineFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  const std::optional<testkit::RotaryDecoderChain> chain = make_chain(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name) return tensor_values(spec, chain, i, tensors[i]);
  }
  return {};
}

}  // namespace zelcor::moonshine::fixture
