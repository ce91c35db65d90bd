#include "decoder_fixture.h"

#include <string>
#include <vector>

#include "testkit/successor_decoder.h"

namespace zelcor::testkit {
namespace {

// Values in [1 - spread, 1 + spread].
ref::Vec near_one(uint64_t seed, int64_t n, float spread) {
  ref::Vec v = ref::to_double(seeded_values(seed, static_cast<size_t>(n), spread));
  for (double& e : v) e += 1.0;
  return v;
}

ref::Vec seeded(uint64_t seed, int64_t n, float scale) {
  return ref::to_double(seeded_values(seed, static_cast<size_t>(n), scale));
}

// Stores `values` ([ne0, ne1]) as `type` and replaces them by what the file holds.
void add_stored(GgufFixture& fixture, const std::string& name, ggml_type type, std::vector<int64_t> ne,
                ref::Vec& values, const std::set<std::string>& omit) {
  const std::vector<float> floats(values.begin(), values.end());
  const std::vector<uint8_t> bytes = encode_tensor_data(type, floats, ne[0]);
  std::vector<float> stored(floats.size());
  if (type == GGML_TYPE_F32) {
    stored = floats;
  } else {
    ggml_get_type_traits(type)->to_float(bytes.data(), stored.data(), static_cast<int64_t>(stored.size()));
  }
  if (omit.count(name) == 0) fixture.add_tensor(name, type, std::move(ne), floats);
  values.assign(stored.begin(), stored.end());
}

}  // namespace

ref::LmRef seeded_lm(const ref::DecoderDims& dims, int64_t vocab, uint64_t seed, bool qk_norm,
                     bool untied_head) {
  const int64_t d = dims.d_model, ff = dims.d_ff, hd = dims.hp.head_dim;
  const int64_t q = dims.hp.n_head * hd, kv = dims.hp.n_head_kv * hd;
  ref::LmRef lm;
  lm.vocab = vocab;
  uint64_t s = seed * 1000;
  lm.token_embd = seeded(++s, d * vocab, 1.0f);
  for (int64_t il = 0; il < dims.n_layer; ++il) {
    ref::DecoderLayerRef l;
    l.attn_norm = near_one(++s, d, 0.2f);
    l.ffn_norm = near_one(++s, d, 0.2f);
    l.wq = seeded(++s, d * q, 0.4f);
    l.wk = seeded(++s, d * kv, 0.4f);
    l.wv = seeded(++s, d * kv, 0.4f);
    l.wo = seeded(++s, q * d, 0.3f);
    if (qk_norm) {
      l.q_norm = near_one(++s, hd, 0.2f);
      l.k_norm = near_one(++s, hd, 0.2f);
    }
    l.w_gate_up = seeded(++s, d * 2 * ff, 0.4f);
    l.w_down = seeded(++s, ff * d, 0.4f);
    lm.layers.push_back(std::move(l));
  }
  lm.output_norm = near_one(++s, d, 0.2f);
  if (untied_head) lm.output = seeded(++s, d * vocab, 1.0f);
  return lm;
}

void add_decoder_tensors(GgufFixture& fixture, ref::LmRef& lm, const ref::DecoderDims& dims,
                         const DecoderNaming& naming, ggml_type matrix_type,
                         const std::set<std::string>& omit) {
  const int64_t d = dims.d_model, ff = dims.d_ff, hd = dims.hp.head_dim;
  const int64_t q = dims.hp.n_head * hd, kv = dims.hp.n_head_kv * hd;
  if (static_cast<int64_t>(lm.layers.size()) != dims.n_layer)
    throw FixtureError("layer count differs from dims");
  if (naming.tied_head != lm.output.empty()) throw FixtureError("the head's tying differs from the model's");
  add_stored(fixture, "dec.token_embd.weight", matrix_type, {d, lm.vocab}, lm.token_embd, omit);
  for (int64_t il = 0; il < dims.n_layer; ++il) {
    ref::DecoderLayerRef& l = lm.layers[static_cast<size_t>(il)];
    auto name = [&](const char* suffix) {
      return decoder_layer_tensor_name(naming.layer_word, static_cast<int>(il), suffix);
    };
    add_stored(fixture, name("norm_attn.weight"), GGML_TYPE_F32, {d}, l.attn_norm, omit);
    add_stored(fixture, name("norm_ffn.weight"), GGML_TYPE_F32, {d}, l.ffn_norm, omit);
    add_stored(fixture, name("attn.q.weight"), matrix_type, {d, q}, l.wq, omit);
    add_stored(fixture, name("attn.k.weight"), matrix_type, {d, kv}, l.wk, omit);
    add_stored(fixture, name("attn.v.weight"), matrix_type, {d, kv}, l.wv, omit);
    add_stored(fixture, name("attn.o.weight"), matrix_type, {q, d}, l.wo, omit);
    if (naming.qk_norm != !l.q_norm.empty() || l.q_norm.empty() != l.k_norm.empty()) {
      throw FixtureError("the layers' q and k norms differ from the naming's");
    }
    if (naming.qk_norm) {
      add_stored(fixture, name("attn.q_norm.weight"), GGML_TYPE_F32, {hd}, l.q_norm, omit);
      add_stored(fixture, name("attn.k_norm.weight"), GGML_TYPE_F32, {hd}, l.k_norm, omit);
    }
    const auto half = static_cast<std::ptrdiff_t>(d * ff);
    ref::Vec gate(l.w_gate_up.begin(), l.w_gate_up.begin() + half);
    ref::Vec up(l.w_gate_up.begin() + half, l.w_gate_up.end());
    add_stored(fixture, name("ffn.gate.weight"), matrix_type, {d, ff}, gate, omit);
    add_stored(fixture, name("ffn.up.weight"), matrix_type, {d, ff}, up, omit);
    l.w_gate_up = gate;
    l.w_gate_up.insert(l.w_gate_up.end(), up.begin(), up.end());
    add_stored(fixture, name("ffn.down.weight"), matrix_type, {ff, d}, l.w_down, omit);
  }
  add_stored(fixture, "dec.output_norm.weight", GGML_TYPE_F32, {d}, lm.output_norm, omit);
  if (!naming.tied_head)
    add_stored(fixture, "dec.output.weight", matrix_type, {d, lm.vocab}, lm.output, omit);
}

ref::LmRef add_qk_norm_decoder(GgufFixture& fixture, const ref::DecoderDims& dims, int64_t vocab,
                               const std::vector<int32_t>& script, uint64_t seed, const DecoderNaming& naming,
                               ggml_type matrix_type, const std::set<std::string>& omit) {
  ref::LmRef lm = script.empty() ? seeded_lm(dims, vocab, seed, true, false)
                                 : successor_lm(dims, vocab, script, true, false, seed);
  add_decoder_tensors(fixture, lm, dims, naming, matrix_type, omit);
  return lm;
}

}  // namespace zelcor::testkit
