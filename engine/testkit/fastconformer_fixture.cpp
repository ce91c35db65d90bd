#include "testkit/fastconformer_fixture.h"

#include <cmath>

namespace zelcor::testkit {

std::vector<FixtureTensor> fastconformer_fixture_tensors(const FastConformerFixtureDims& s) {
  const ggml_type f32 = GGML_TYPE_F32;
  const int64_t c = s.channels, D = s.d_model, F = s.d_ff, hd = s.n_heads > 0 ? s.d_model / s.n_heads : 0;
  std::vector<FixtureTensor> t = {
      {"enc.pre_encode.conv.0.weight", s.conv_type, {3, 3, 1, c}},
      {"enc.pre_encode.conv.0.bias", f32, {c}},
      {"enc.pre_encode.conv.2.weight", s.conv_type, {3, 3, 1, c}},
      {"enc.pre_encode.conv.2.bias", f32, {c}},
      {"enc.pre_encode.conv.3.weight", s.conv_type, {1, 1, c, c}},
      {"enc.pre_encode.conv.3.bias", f32, {c}},
      {"enc.pre_encode.conv.5.weight", s.conv_type, {3, 3, 1, c}},
      {"enc.pre_encode.conv.5.bias", f32, {c}},
      {"enc.pre_encode.conv.6.weight", s.conv_type, {1, 1, c, c}},
      {"enc.pre_encode.conv.6.bias", f32, {c}},
      {"enc.pre_encode.out.weight", s.matrix_type, {s.pre_encode_width, D}},
      {"enc.pre_encode.out.bias", f32, {D}},
  };
  const std::vector<FixtureTensor> block = {
      {"norm_ff1.weight", f32, {D}},
      {"norm_ff1.bias", f32, {D}},
      {"ff1.linear1.weight", s.matrix_type, {D, F}},
      {"ff1.linear1.bias", f32, {F}},
      {"ff1.linear2.weight", s.matrix_type, {F, D}},
      {"ff1.linear2.bias", f32, {D}},
      {"norm_attn.weight", f32, {D}},
      {"norm_attn.bias", f32, {D}},
      {"attn.linear_q.weight", s.matrix_type, {D, D}},
      {"attn.linear_q.bias", f32, {D}},
      {"attn.linear_k.weight", s.matrix_type, {D, D}},
      {"attn.linear_k.bias", f32, {D}},
      {"attn.linear_v.weight", s.matrix_type, {D, D}},
      {"attn.linear_v.bias", f32, {D}},
      {"attn.linear_out.weight", s.matrix_type, {D, D}},
      {"attn.linear_out.bias", f32, {D}},
      {"attn.linear_pos.weight", s.matrix_type, {D, D}},
      {"attn.pos_bias_u", f32, {hd, s.n_heads}},
      {"attn.pos_bias_v", f32, {hd, s.n_heads}},
      {"norm_conv.weight", f32, {D}},
      {"norm_conv.bias", f32, {D}},
      {"conv.pointwise1.weight", s.pointwise_type, {1, D, 2 * D}},
      {"conv.pointwise1.bias", f32, {2 * D}},
      {"conv.depthwise.weight", s.conv_type, {s.conv_kernel, 1, D}},
      {"conv.depthwise.bias", f32, {D}},
      {"conv.pointwise2.weight", s.pointwise_type, {1, D, D}},
      {"conv.pointwise2.bias", f32, {D}},
      {"conv.bn.weight", f32, {D}},
      {"conv.bn.bias", f32, {D}},
      {"conv.bn.running_mean", f32, {D}},
      {"conv.bn.running_var", f32, {D}},
      {"norm_ff2.weight", f32, {D}},
      {"norm_ff2.bias", f32, {D}},
      {"ff2.linear1.weight", s.matrix_type, {D, F}},
      {"ff2.linear1.bias", f32, {F}},
      {"ff2.linear2.weight", s.matrix_type, {F, D}},
      {"ff2.linear2.bias", f32, {D}},
      {"norm_out.weight", f32, {D}},
      {"norm_out.bias", f32, {D}},
  };
  for (int64_t i = 0; i < s.n_layers; ++i) {
    for (const FixtureTensor& e : block) {
      const bool bias = e.name.ends_with(".bias") && e.name.find("norm") == std::string::npos &&
                        e.name.find("conv.bn.") == std::string::npos;
      if ((bias && !s.biases) || (e.name.find("running_") != std::string::npos && !s.batch_norm)) continue;
      t.push_back({"enc.blocks." + std::to_string(i) + "." + e.name, e.type, e.ne});
    }
  }
  for (FixtureTensor& e : t) e.name = s.prefix + e.name;
  return t;
}

ggml_type fixture_storage_type(ggml_type wanted, int64_t row_length) {
  return row_length % ggml_blck_size(wanted) == 0 ? wanted : GGML_TYPE_F32;
}

size_t element_count(const std::vector<int64_t>& ne) {
  size_t n = 1;
  for (int64_t v : ne) n *= static_cast<size_t>(v);
  return n;
}

void condition_fixture_values(const std::string& n, std::vector<float>& v) {
  const bool gain = (n.find("norm") != std::string::npos || n.find(".bn.weight") != std::string::npos) &&
                    n.ends_with(".weight");
  if (gain) {
    for (float& x : v) x += 1.0f;
  }
  if (n.ends_with("running_var")) {
    for (float& x : v) x = std::fabs(x) + 0.5f;
  }
  if (n.find("conv.pointwise") != std::string::npos && n.ends_with(".weight")) {
    for (float& x : v) x = ggml_fp16_to_fp32(ggml_fp32_to_fp16(x));
  }
}

}  // namespace zelcor::testkit
