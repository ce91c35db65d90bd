#include "sortformer_fixture.h"

#include "testkit/omitting_key_writer.h"

namespace zelcor::sortformer::fixture {
namespace {

using testkit::FixtureTensor;

std::vector<float> seeded_tensor(const SortformerFixtureSpec& s, size_t index, const FixtureTensor& t) {
  std::vector<float> v = testkit::seeded_values(s.seed * 1000003u + index, testkit::element_count(t.ne), s.scale);
  testkit::condition_fixture_values(t.name, v);
  return v;
}

void add_keys(testkit::GgufFixture& f, const SortformerFixtureSpec& s) {
  const testkit::OmittingKeyWriter put(f, s.omit);
  put.u32("stt.sortformer.max_speakers", s.max_speakers);
  put.u32("stt.sortformer.frame_hop", s.frame_hop);
  put.u32("stt.sortformer.encoder.n_layers", s.enc_n_layers);
  put.u32("stt.sortformer.encoder.d_model", s.enc_d_model);
  put.u32("stt.sortformer.encoder.n_heads", s.enc_n_heads);
  put.u32("stt.sortformer.encoder.d_ff", s.enc_d_ff);
  put.u32("stt.sortformer.encoder.conv_kernel", s.conv_kernel);
  put.u32("stt.sortformer.encoder.subsampling_factor", s.subsampling_factor);
  put.u32("stt.sortformer.encoder.subsampling_channels", s.subsampling_channels);
  put.u32("stt.sortformer.encoder.feat_in", s.feat_in);
  put.u32("stt.sortformer.encoder.pos_emb_max_len", s.pos_emb_max_len);
  put.str("stt.sortformer.encoder.conv_norm_type", s.conv_norm_type);
  put.u32("stt.sortformer.transformer.n_layers", s.tf_n_layers);
  put.u32("stt.sortformer.transformer.d_model", s.tf_d_model);
  put.u32("stt.sortformer.transformer.n_heads", s.tf_n_heads);
  put.u32("stt.sortformer.transformer.d_ff", s.tf_d_ff);
  put.str("stt.sortformer.transformer.activation", s.activation);
  if (s.pre_ln.has_value()) f.set_bool("stt.sortformer.transformer.pre_ln", *s.pre_ln);
  put.u32("stt.frontend.num_mels", s.num_mels);
  put.u32("stt.frontend.sample_rate", s.sample_rate);
  put.u32("stt.frontend.n_fft", s.n_fft);
  put.u32("stt.frontend.win_length", s.win_length);
  put.u32("stt.frontend.hop_length", s.hop_length);
  put.str("stt.frontend.window", s.window);
  put.str("stt.frontend.normalize", s.normalize);
  put.f32("stt.frontend.dither", s.dither);
  put.f32("stt.frontend.pre_emphasis", s.pre_emphasis);
  put.u32("stt.sortformer.stream.chunk_len", s.chunk_len);
  put.u32("stt.sortformer.stream.spkcache_len", s.spkcache_len);
  put.u32("stt.sortformer.stream.fifo_len", s.fifo_len);
  put.u32("stt.sortformer.stream.spkcache_update_period", s.spkcache_update_period);
}

}  // namespace

std::vector<FixtureTensor> sortformer_fixture_tensors(const SortformerFixtureSpec& s) {
  const ggml_type f32 = GGML_TYPE_F32;
  testkit::FastConformerFixtureDims enc;
  enc.n_layers = s.enc_n_layers;
  enc.d_model = s.enc_d_model;
  enc.n_heads = s.enc_n_heads;
  enc.d_ff = s.enc_d_ff;
  enc.conv_kernel = s.conv_kernel;
  enc.channels = s.subsampling_channels;
  enc.pre_encode_width = static_cast<int64_t>(s.subsampling_channels) * (s.num_mels / 8);
  enc.matrix_type = s.matrix_type;
  enc.conv_type = s.conv_type;
  enc.pointwise_type = s.pointwise_type;
  enc.prefix = s.prefix;
  std::vector<FixtureTensor> t = testkit::fastconformer_fixture_tensors(enc);
  const int64_t D = s.enc_d_model, H = s.tf_d_model, F = s.tf_d_ff, S = s.max_speakers;
  const ggml_type m = s.matrix_type;
  std::vector<FixtureTensor> head = {{"diar.encoder_proj.weight", m, {D, H}}, {"diar.encoder_proj.bias", f32, {H}}};
  const std::vector<FixtureTensor> block = {
      {"norm_1.weight", f32, {H}},     {"norm_1.bias", f32, {H}},       {"attn.q.weight", m, {H, H}},
      {"attn.q.bias", f32, {H}},       {"attn.k.weight", m, {H, H}},    {"attn.k.bias", f32, {H}},
      {"attn.v.weight", m, {H, H}},    {"attn.v.bias", f32, {H}},       {"attn.out.weight", m, {H, H}},
      {"attn.out.bias", f32, {H}},     {"norm_2.weight", f32, {H}},     {"norm_2.bias", f32, {H}},
      {"ff.in.weight", m, {H, F}},     {"ff.in.bias", f32, {F}},        {"ff.out.weight", m, {F, H}},
      {"ff.out.bias", f32, {H}},
  };
  for (uint32_t i = 0; i < s.tf_n_layers; ++i) {
    for (const FixtureTensor& e : block) head.push_back({"tf.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
  }
  const std::vector<FixtureTensor> tail = {
      {"diar.fc1.weight", m, {H, H}},          {"diar.fc1.bias", f32, {H}},
      {"diar.single_spk_head.weight", m, {H, S}}, {"diar.single_spk_head.bias", f32, {S}},
      {"diar.spk_head.weight", m, {2 * H, S}},  {"diar.spk_head.bias", f32, {S}},
  };
  head.insert(head.end(), tail.begin(), tail.end());
  for (FixtureTensor& e : head) {
    e.name = s.prefix + e.name;
    t.push_back(std::move(e));
  }
  return t;
}

void add_sortformer_network(testkit::GgufFixture& f, const SortformerFixtureSpec& spec) {
  add_keys(f, spec);
  const std::vector<FixtureTensor> tensors = sortformer_fixture_tensors(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    const FixtureTensor& t = tensors[i];
    if (spec.omit.contains(t.name)) continue;
    f.add_tensor(t.name, t.type, t.ne, seeded_tensor(spec, i, t));
  }
}

testkit::GgufFixture make_sortformer_fixture(const SortformerFixtureSpec& spec) {
  testkit::GgufFixture f;
  if (!spec.omit.contains("general.architecture")) f.set_str("general.architecture", spec.architecture);
  if (!spec.variant.empty()) f.set_str("stt.variant", spec.variant);
  add_sortformer_network(f, spec);
  return f;
}

std::vector<float> fixture_tensor_values(const SortformerFixtureSpec& spec, const std::string& name) {
  const std::vector<FixtureTensor> tensors = sortformer_fixture_tensors(spec);
  for (size_t i = 0; i < tensors.size(); ++i) {
    if (tensors[i].name == name) return seeded_tensor(spec, i, tensors[i]);
  }
  return {};
}

}  // namespace zelcor::sortformer::fixture
