#include "testkit/audio_encoder_fixture.h"

namespace zelcor::testkit {

void add_audio_encoder_tensors(NameSeededTensorWriter& w, ggml_type conv_type, int64_t n_mels,
                               int64_t d_model, int64_t ffn_dim, int64_t n_positions, uint32_t n_layers,
                               const std::string& final_norm) {
  const int64_t d = d_model, f = ffn_dim;
  w.seeded("enc.conv.0.weight", conv_type, {3, n_mels, d}, 0.3f);
  w.vector("enc.conv.0.bias", d, 0.2f);
  w.seeded("enc.conv.1.weight", conv_type, {3, d, d}, 0.3f);
  w.vector("enc.conv.1.bias", d, 0.2f);
  w.seeded("enc.pos_emb.weight", GGML_TYPE_F32, {d, n_positions}, 0.5f);
  w.norm(final_norm + ".weight", d);
  w.vector(final_norm + ".bias", d, 0.2f);
  for (uint32_t i = 0; i < n_layers; ++i) {
    const std::string p = "enc.blocks." + std::to_string(i) + ".";
    w.norm(p + "norm_attn.weight", d);
    w.vector(p + "norm_attn.bias", d, 0.2f);
    w.matrix(p + "attn.q.weight", {d, d}, 0.4f);
    w.vector(p + "attn.q.bias", d, 0.2f);
    w.matrix(p + "attn.k.weight", {d, d}, 0.4f);
    w.matrix(p + "attn.v.weight", {d, d}, 0.4f);
    w.vector(p + "attn.v.bias", d, 0.2f);
    w.matrix(p + "attn.out.weight", {d, d}, 0.3f);
    w.vector(p + "attn.out.bias", d, 0.2f);
    w.norm(p + "norm_ffn.weight", d);
    w.vector(p + "norm_ffn.bias", d, 0.2f);
    w.matrix(p + "ffn.fc1.weight", {d, f}, 0.4f);
    w.vector(p + "ffn.fc1.bias", f, 0.2f);
    w.matrix(p + "ffn.fc2.weight", {f, d}, 0.3f);
    w.vector(p + "ffn.fc2.bias", d, 0.2f);
  }
}

}  // namespace zelcor::testkit
