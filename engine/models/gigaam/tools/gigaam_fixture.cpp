#include "gigaam_fixture.h"

#include <cmath>
#include <functional>
#include <numbers>

#include "testkit/omitting_key_writer.h"

namespace zelcor::gigaam::fixture {
namespace {

struct Shaped {
  std::string name;
  ggml_type type;
  std::vector<int64_t> ne;
};

size_t element_count(const std::vector<int64_t>& ne) {
  size_t n = 1;
  for (int64_t v : ne) n *= static_cast<size_t>(v);
  return n;
}

std::vector<float> hann_window(uint32_t n) {
  std::vector<float> w(n);
  for (uint32_t i = 0; i < n; ++i) {
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  }
  return w;
}

// num_mels rows of n_bins weights, each band summing an equal run of bins.
std::vector<float> band_filterbank(uint32_t n_bins, uint32_t num_mels) {
  std::vector<float> fb(static_cast<size_t>(n_bins) * num_mels, 0.0f);
  for (uint32_t m = 0; m < num_mels; ++m) {
    const uint32_t lo = m * n_bins / num_mels;
    const uint32_t hi = (m + 1) * n_bins / num_mels;
    for (uint32_t k = lo; k < hi; ++k) fb[static_cast<size_t>(m) * n_bins + k] = 1.0f;
  }
  return fb;
}

std::vector<Shaped> tensor_list(const GigaamFixtureSpec& s) {
  const int64_t d = s.d_model;
  const int64_t ff = s.d_ff;
  const ggml_type f32 = GGML_TYPE_F32;
  std::vector<Shaped> t = {
      {"frontend.mel_filterbank", f32, {s.n_fft / 2 + 1, s.num_mels}},
      {"frontend.window", f32, {s.win_length}},
      {"enc.pre_encode.conv.0.weight", s.conv_type, {s.subs_kernel_size, s.feat_in, d}},
      {"enc.pre_encode.conv.0.bias", f32, {d}},
      {"enc.pre_encode.conv.2.weight", s.conv_type, {s.subs_kernel_size, d, d}},
      {"enc.pre_encode.conv.2.bias", f32, {d}},
  };
  const std::vector<Shaped> layer = {
      {"norm_ff1.weight", f32, {d}},
      {"norm_ff1.bias", f32, {d}},
      {"ff1.linear1.weight", s.matrix_type, {d, ff}},
      {"ff1.linear1.bias", f32, {ff}},
      {"ff1.linear2.weight", s.matrix_type, {ff, d}},
      {"ff1.linear2.bias", f32, {d}},
      {"norm_conv.weight", f32, {d}},
      {"norm_conv.bias", f32, {d}},
      {"conv.pointwise1.weight", s.conv_type, {1, d, 2 * d}},
      {"conv.pointwise1.bias", f32, {2 * d}},
      {"conv.depthwise.weight", s.conv_type, {s.conv_kernel, 1, d}},
      {"conv.depthwise.bias", f32, {d}},
      {"conv.ln.weight", f32, {d}},
      {"conv.ln.bias", f32, {d}},
      {"conv.pointwise2.weight", s.conv_type, {1, d, d}},
      {"conv.pointwise2.bias", f32, {d}},
      {"norm_attn.weight", f32, {d}},
      {"norm_attn.bias", f32, {d}},
      {"attn.linear_q.weight", s.matrix_type, {d, d}},
      {"attn.linear_q.bias", f32, {d}},
      {"attn.linear_k.weight", s.matrix_type, {d, d}},
      {"attn.linear_k.bias", f32, {d}},
      {"attn.linear_v.weight", s.matrix_type, {d, d}},
      {"attn.linear_v.bias", f32, {d}},
      {"attn.linear_out.weight", s.matrix_type, {d, d}},
      {"attn.linear_out.bias", f32, {d}},
      {"norm_ff2.weight", f32, {d}},
      {"norm_ff2.bias", f32, {d}},
      {"ff2.linear1.weight", s.matrix_type, {d, ff}},
      {"ff2.linear1.bias", f32, {ff}},
      {"ff2.linear2.weight", s.matrix_type, {ff, d}},
      {"ff2.linear2.bias", f32, {d}},
      {"norm_out.weight", f32, {d}},
      {"norm_out.bias", f32, {d}},
  };
  for (uint32_t i = 0; i < s.n_layers; ++i) {
    for (const Shaped& l : layer)
      t.push_back({"enc.blocks." + std::to_string(i) + "." + l.name, l.type, l.ne});
  }
  if (s.head_kind == "rnnt") {
    const int64_t h = s.pred_hidden;
    const int64_t j = s.joint_hidden;
    t.push_back({"pred.embed.weight", s.matrix_type, {h, s.pred_vocab}});
    for (uint32_t i = 0; i < s.pred_n_layers; ++i) {
      const std::string p = "pred.lstm." + std::to_string(i) + ".";
      t.push_back({p + "Wx", s.matrix_type, {h, 4 * h}});
      t.push_back({p + "Wh", s.matrix_type, {h, 4 * h}});
      t.push_back({p + "bias", f32, {4 * h}});
    }
    t.push_back({"joint.enc.weight", s.matrix_type, {d, j}});
    t.push_back({"joint.enc.bias", f32, {j}});
    t.push_back({"joint.pred.weight", s.matrix_type, {h, j}});
    t.push_back({"joint.pred.bias", f32, {j}});
    t.push_back({"joint.out.weight", s.matrix_type, {j, s.num_classes}});
    t.push_back({"joint.out.bias", f32, {s.num_classes}});
  } else {
    t.push_back({"head.ctc.weight", s.conv_type, {1, d, s.num_classes}});
    t.push_back({"head.ctc.bias", f32, {s.num_classes}});
  }
  return t;
}

bool is_norm_weight(const std::string& name) {
  return name.find("norm_") != std::string::npos || name.find("conv.ln.") != std::string::npos;
}

std::vector<float> seeded_tensor(const GigaamFixtureSpec& s, size_t index, const Shaped& t) {
  if (t.name == "frontend.window") return hann_window(s.win_length);
  if (t.name == "frontend.mel_filterbank") return band_filterbank(s.n_fft / 2 + 1, s.num_mels);
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, element_count(t.ne), s.scale);
  // Norm weights near 1 keep the activations in a well-conditioned range.
  if (is_norm_weight(t.name) && t.name.ends_with(".weight")) {
    for (float& x : v) x += 1.0f;
  }
  return v;
}

void add_keys(testkit::GgufFixture& f, const GigaamFixtureSpec& s) {
  const testkit::OmittingKeyWriter put(f, s.omit);
  put.str("general.architecture", "gigaam");
  put.str("stt.gigaam.head_kind", s.head_kind);
  put.u32("stt.gigaam.encoder.n_layers", s.n_layers);
  put.u32("stt.gigaam.encoder.d_model", s.d_model);
  put.u32("stt.gigaam.encoder.n_heads", s.n_heads);
  put.u32("stt.gigaam.encoder.d_ff", s.d_ff);
  put.u32("stt.gigaam.encoder.conv_kernel", s.conv_kernel);
  put.u32("stt.gigaam.encoder.subsampling_factor", 4);
  put.u32("stt.gigaam.encoder.subs_kernel_size", s.subs_kernel_size);
  put.u32("stt.gigaam.encoder.pos_emb_max_len", 5000);
  put.u32("stt.gigaam.encoder.feat_in", s.feat_in);
  put.str("stt.gigaam.encoder.self_attention_model", s.self_attention_model);
  put.str("stt.gigaam.encoder.conv_norm_type", s.conv_norm_type);
  if (s.head_kind == "rnnt") {
    put.u32("stt.gigaam.predictor.hidden", s.pred_hidden);
    put.u32("stt.gigaam.predictor.n_layers", s.pred_n_layers);
    put.u32("stt.gigaam.predictor.vocab", s.pred_vocab);
    put.u32("stt.gigaam.joint.hidden", s.joint_hidden);
    put.u32("stt.gigaam.joint.num_classes", s.num_classes);
    put.str("stt.gigaam.joint.activation", "relu");
  } else {
    put.u32("stt.gigaam.head.feat_in", s.head_feat_in);
    put.u32("stt.gigaam.head.num_classes", s.num_classes);
  }
  put.str("stt.frontend.type", "log_mel");
  put.u32("stt.frontend.num_mels", s.num_mels);
  put.u32("stt.frontend.sample_rate", s.sample_rate);
  put.u32("stt.frontend.n_fft", s.n_fft);
  put.u32("stt.frontend.win_length", s.win_length);
  put.u32("stt.frontend.hop_length", s.hop_length);
  put.str("stt.frontend.window", "hann");
  put.str("stt.frontend.normalize", "none");
  put.f32("stt.frontend.dither", 0.0f);
  put.f32("stt.frontend.pre_emphasis", 0.0f);
  put.f32("stt.frontend.f_min", 0.0f);
  put.f32("stt.frontend.f_max", 8000.0f);
  put.str("stt.frontend.mel_norm", "none");
  put.f32("stt.frontend.log_clamp_min", 1e-9f);
  put.f32("stt.frontend.log_clamp_max", 1e9f);
  if (!s.omit.contains("tokenizer")) {
    testkit::TokenizerBlock tok;
    tok.model = "unigram";
    tok.tokens = fixture_pieces(s.num_classes);
    tok.token_type.assign(tok.tokens.size(), 1);
    tok.token_type.front() = 2;
    tok.unknown_token_id = 0;
    f.set_tokenizer(tok);
  }
}

testkit::GgufFixture build(const GigaamFixtureSpec& s,
                           const std::function<std::vector<float>(size_t, const Shaped&)>& values) {
  testkit::GgufFixture f;
  add_keys(f, s);
  const std::vector<Shaped> tensors = tensor_list(s);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (s.omit.contains(t.name)) continue;
    f.add_tensor(t.name, t.type, t.ne, values(i, t));
  }
  return f;
}

}  // namespace

std::vector<std::string> fixture_pieces(uint32_t count) {
  const std::string word = "\xE2\x96\x81";  // SentencePiece word start
  const std::vector<std::string> ordinary = {word + "hi", word + "a", "b", word + "c", "d", "e", "f", "g"};
  std::vector<std::string> pieces = {"<unk>"};
  for (uint32_t i = 1; i + 1 < count; ++i) {
    pieces.push_back(i - 1 < ordinary.size() ? ordinary[i - 1] : "p" + std::to_string(i));
  }
  if (count > 1) pieces.push_back("<blank>");
  return pieces;
}

testkit::GgufFixture make_gigaam_fixture(const GigaamFixtureSpec& spec) {
  return build(spec, [&](size_t i, const Shaped& t) { return seeded_tensor(spec, i, t); });
}

std::vector<float> fixture_tensor_values(const GigaamFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name) return seeded_tensor(spec, i, tensors[i]);
  }
  return {};
}

std::vector<float> fixture_stored_values(const GigaamFixtureSpec& spec, const std::string& name) {
  const std::vector<Shaped> tensors = tensor_list(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const Shaped& t = tensors[i];
    if (t.name != name) continue;
    std::vector<float> values = seeded_tensor(spec, i, t);
    if (t.type == GGML_TYPE_F32) return values;
    const std::vector<uint8_t> stored = testkit::encode_tensor_data(t.type, values, t.ne.front());
    ggml_get_type_traits(t.type)->to_float(stored.data(), values.data(), static_cast<int64_t>(values.size()));
    return values;
  }
  return {};
}

testkit::GgufFixture make_scripted_ctc_fixture() {
  GigaamFixtureSpec s;
  s.head_kind = "ctc";
  s.num_classes = 3;  // "<unk>", "▁hi", "<blank>"
  const int64_t d = s.d_model;
  const int64_t k = s.subs_kernel_size;
  const int64_t centre = (k - 1) / 2;
  return build(s, [&](size_t i, const Shaped& t) {
    std::vector<float> v = seeded_tensor(s, i, t);
    const std::string& n = t.name;
    auto zero = [&] { std::fill(v.begin(), v.end(), 0.0f); };
    if (n == "enc.pre_encode.conv.0.weight") {
      // Channel 0 = mean log-mel of the centre frame.
      zero();
      for (uint32_t m = 0; m < s.num_mels; ++m) v[static_cast<size_t>(m * k + centre)] = 1.0f / s.num_mels;
    } else if (n == "enc.pre_encode.conv.0.bias") {
      zero();
      v[0] = 20.0f;
    } else if (n == "enc.pre_encode.conv.2.weight") {
      zero();
      v[static_cast<size_t>(centre)] = 1.0f;  // output channel 0 copies input channel 0
    } else if (n == "enc.pre_encode.conv.2.bias") {
      zero();
    } else if (n.ends_with("linear2.weight") || n.ends_with("linear2.bias") ||
               n.ends_with("linear_out.weight") || n.ends_with("linear_out.bias") ||
               n.ends_with("pointwise2.weight") || n.ends_with("pointwise2.bias")) {
      zero();
    } else if (n.ends_with("norm_out.weight")) {
      std::fill(v.begin(), v.end(), 1.0f);
    } else if (n.ends_with("norm_out.bias")) {
      zero();
    } else if (n == "head.ctc.weight") {
      zero();
      v[static_cast<size_t>(1 * d + 0)] = 10.0f;  // "▁hi" follows channel 0
    } else if (n == "head.ctc.bias") {
      v = {-100.0f, 0.0f, 1.0f};
    }
    return v;
  });
}

}  // namespace zelcor::gigaam::fixture
