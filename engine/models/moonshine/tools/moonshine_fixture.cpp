#include "moonshine_fixture.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "testkit/fastconformer_fixture.h"
#include "testkit/omitting_key_writer.h"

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

// The token chain: a zero-mean code of RMS 1 per token, far apart from each other, and the
// successor of each scripted token.
struct Chain {
  int64_t d = 0;
  std::vector<std::vector<double>> codes;
  std::map<int32_t, int32_t> successor;
  double gain = 0.0, threshold = 0.0, unit = 0.0;
};

constexpr double kMaxCosine = 0.75;
constexpr double kGateMargin = 20.0;

Chain make_chain(const MoonshineFixtureSpec& s) {
  Chain c;
  c.d = s.d_model;
  int32_t from = kStartId;
  for (int32_t to : s.script) {
    const auto [at, inserted] = c.successor.emplace(from, to);
    if (!inserted && at->second != to)
      throw testkit::FixtureError("moonshine fixture: token " + std::to_string(from) + " has two successors");
    from = to;
  }
  if (c.successor.size() > s.dec_ffn_dim)
    throw testkit::FixtureError("moonshine fixture: dec_ffn_dim below the script");
  uint64_t draw = s.seed * 7919u;
  double max_cosine = -1.0;
  while (c.codes.size() < s.vocab_size) {
    if (draw > s.seed * 7919u + 100000u)
      throw testkit::FixtureError("moonshine fixture: d_model too narrow for the chain");
    const std::vector<float> raw = testkit::seeded_values(++draw, static_cast<size_t>(c.d));
    std::vector<double> a(raw.begin(), raw.end());
    double mean = 0.0, norm = 0.0;
    for (double e : a) mean += e / static_cast<double>(c.d);
    for (double& e : a) {
      e -= mean;
      norm += e * e;
    }
    norm = std::sqrt(norm / static_cast<double>(c.d));
    for (double& e : a) e /= norm;
    double worst = -1.0;
    for (const std::vector<double>& b : c.codes) {
      double dot = 0.0;
      for (int64_t i = 0; i < c.d; ++i) dot += a[static_cast<size_t>(i)] * b[static_cast<size_t>(i)];
      worst = std::max(worst, dot / static_cast<double>(c.d));
    }
    if (worst >= kMaxCosine) continue;
    max_cosine = std::max(max_cosine, worst);
    c.codes.push_back(std::move(a));
  }
  c.threshold = (1.0 + std::max(max_cosine, 0.0)) / 2.0;
  c.gain = kGateMargin / (1.0 - c.threshold);
  const double open = c.gain * (1.0 - c.threshold);
  c.unit = open / (1.0 + std::exp(-open));
  return c;
}

// The chain's decoder weights; false when the tensor keeps its seeded values.
bool chain_tensor(const MoonshineFixtureSpec& s, const Chain& c, const Shaped& t, std::vector<float>& v) {
  const std::string& n = t.name;
  const int64_t d = c.d, f = s.dec_ffn_dim;
  auto fill = [&](float x) { std::fill(v.begin(), v.end(), x); };
  if (!n.starts_with("dec.")) return false;
  if (n == "dec.token_embd.weight") {
    for (size_t tok = 0; tok < c.codes.size(); ++tok)
      for (int64_t j = 0; j < d; ++j)
        v[tok * static_cast<size_t>(d) + static_cast<size_t>(j)] =
            static_cast<float>(c.codes[tok][static_cast<size_t>(j)]);
  } else if (n.find("norm") != std::string::npos) {
    fill(1.0f);
  } else if (n.ends_with("attn.out.weight") || n.ends_with("ffn.fc2.bias")) {
    fill(0.0f);
  } else if (n.ends_with("ffn.fc2.weight") && !n.starts_with("dec.blocks.0.")) {
    fill(0.0f);
  } else if (n == "dec.blocks.0.ffn.fc1.weight" || n == "dec.blocks.0.ffn.fc1.bias") {
    // Rows 0 .. f-1 are the values (constant 1), rows f .. 2f-1 the gates: open only for the
    // unit's token.
    fill(0.0f);
    const bool bias = n.ends_with("bias");
    int64_t k = 0;
    for (int64_t u = 0; u < f; ++u) {
      if (bias) {
        v[static_cast<size_t>(u)] = 1.0f;
        v[static_cast<size_t>(f + u)] = static_cast<float>(-c.gain * c.threshold);
      }
    }
    if (!bias) {
      for (const auto& [from, to] : c.successor) {
        for (int64_t j = 0; j < d; ++j)
          v[static_cast<size_t>((f + k) * d + j)] = static_cast<float>(
              c.gain * c.codes[static_cast<size_t>(from)][static_cast<size_t>(j)] / static_cast<double>(d));
        ++k;
      }
    }
  } else if (n == "dec.blocks.0.ffn.fc2.weight") {
    // Column k turns the open unit's token into its successor.
    fill(0.0f);
    int64_t k = 0;
    for (const auto& [from, to] : c.successor) {
      for (int64_t o = 0; o < d; ++o)
        v[static_cast<size_t>(o * f + k)] =
            static_cast<float>((c.codes[static_cast<size_t>(to)][static_cast<size_t>(o)] -
                                c.codes[static_cast<size_t>(from)][static_cast<size_t>(o)]) /
                               c.unit);
      ++k;
    }
  } else {
    return false;
  }
  return true;
}

std::vector<float> tensor_values(const MoonshineFixtureSpec& spec, const Chain* chain, size_t index,
                                 const Shaped& t) {
  std::vector<float> values = seeded_tensor(spec, index, t);
  if (chain != nullptr) chain_tensor(spec, *chain, t, values);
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
    testkit::TokenizerBlock tok;
    tok.model = "unigram";
    tok.tokens = fixture_pieces(s.vocab_size);
    tok.scores.assign(tok.tokens.size(), 0.0f);
    tok.token_type.assign(tok.tokens.size(), 1);
    for (int32_t id : {kPadId, kStartId, kEosId}) {
      if (static_cast<size_t>(id) < tok.token_type.size()) tok.token_type[static_cast<size_t>(id)] = 3;
    }
    tok.unknown_token_id = kPadId;
    tok.bos_token_id = kStartId;
    tok.eos_token_id = kEosId;
    f.set_tokenizer(tok);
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
  const Chain chain = spec.script.empty() ? Chain{} : make_chain(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (spec.omit.contains(t.name)) continue;
    f.add_tensor(t.name, t.type, t.ne, tensor_values(spec, spec.script.empty() ? nullptr : &chain, i, t));
  }
  return f;
}

std::vector<float> fixture_tensor_values(const MoonshineFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  const Chain chain = spec.script.empty() ? Chain{} : make_chain(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name)
      return tensor_values(spec, spec.script.empty() ? nullptr : &chain, i, tensors[i]);
  }
  return {};
}

}  // namespace zelcor::moonshine::fixture
