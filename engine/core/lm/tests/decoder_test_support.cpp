#include "decoder_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace zelcor::lm_test {

std::vector<float> random_values(std::mt19937& rng, size_t n, float scale) {
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (float& e : v) e = dist(rng);
  return v;
}

std::vector<uint16_t> causal_mask(int32_t max_n_kv, int32_t t, int32_t n_past) {
  std::vector<uint16_t> mask(static_cast<size_t>(max_n_kv) * t);
  if (!causal_lm::prefill_mask(mask.data(), max_n_kv, t, n_past)) throw std::runtime_error("mask geometry");
  return mask;
}

double max_relative_error(const std::vector<float>& a, const Vec& b) {
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(a[i] - b[i]) / std::max(1.0, std::abs(b[i])));
  return worst;
}

Decoder::Decoder(ggml_type weight_type, int kv_type, int32_t n_ctx, int32_t n_seq, uint32_t seed)
    : backend_(zelcor::testkit::cpu_backend_init()) {
  const int64_t d = dims_.d_model, hd = dims_.hp.head_dim, nh = dims_.hp.n_head, nkv = dims_.hp.n_head_kv;
  const int64_t dff = dims_.d_ff;
  weights_ctx_ = ggml_init({64 * ggml_tensor_overhead(), nullptr, true});
  std::mt19937 rng(seed);
  struct Fill {
    ggml_tensor* t;
    std::vector<float> v;
  };
  std::vector<Fill> fills;
  auto make = [&](ggml_type type, std::vector<int64_t> ne, float scale, float offset, Vec& ref) {
    ggml_tensor* t = ne.size() == 1 ? ggml_new_tensor_1d(weights_ctx_, type, ne[0])
                                    : ggml_new_tensor_2d(weights_ctx_, type, ne[0], ne[1]);
    std::vector<float> v = random_values(rng, static_cast<size_t>(ggml_nelements(t)), scale);
    for (float& e : v) {
      e += offset;
      if (type == GGML_TYPE_F16) e = ggml_fp16_to_fp32(ggml_fp32_to_fp16(e));
    }
    ref.assign(v.begin(), v.end());
    fills.push_back({t, v});
    return t;
  };
  for (int64_t l = 0; l < dims_.n_layer; ++l) {
    RefLayer r;
    CausalLmLayer w;
    w.attn_norm = make(GGML_TYPE_F32, {d}, 0.2f, 1.0f, r.attn_norm);
    w.ffn_norm = make(GGML_TYPE_F32, {d}, 0.2f, 1.0f, r.ffn_norm);
    w.wq = make(weight_type, {d, nh * hd}, 0.4f, 0, r.wq);
    w.wk = make(weight_type, {d, nkv * hd}, 0.4f, 0, r.wk);
    w.wv = make(weight_type, {d, nkv * hd}, 0.4f, 0, r.wv);
    w.wo = make(weight_type, {nh * hd, d}, 0.3f, 0, r.wo);
    w.w_gate_up = make(weight_type, {d, 2 * dff}, 0.4f, 0, r.w_gate_up);
    w.w_down = make(weight_type, {dff, d}, 0.4f, 0, r.w_down);
    if (l == 0) {  // the optional weights on the first layer only
      w.q_norm = make(GGML_TYPE_F32, {hd}, 0.2f, 1.0f, r.q_norm);
      w.k_norm = make(GGML_TYPE_F32, {hd}, 0.2f, 1.0f, r.k_norm);
      w.ffn_scale = make(GGML_TYPE_F32, {d}, 0.2f, 1.0f, r.ffn_scale);
    }
    ref_.push_back(r);
    layers_.push_back(w);
  }
  weights_buffer_ = ggml_backend_alloc_ctx_tensors(weights_ctx_, backend_);
  for (const Fill& f : fills) {
    if (f.t->type == GGML_TYPE_F32) {
      ggml_backend_tensor_set(f.t, f.v.data(), 0, ggml_nbytes(f.t));
    } else {
      std::vector<ggml_fp16_t> h(f.v.size());
      ggml_fp32_to_fp16_row(f.v.data(), h.data(), static_cast<int64_t>(h.size()));
      ggml_backend_tensor_set(f.t, h.data(), 0, ggml_nbytes(f.t));
    }
  }
  if (!causal_lm::kv_init_batched(cache_, backend_, n_ctx, hd, nkv, static_cast<int32_t>(dims_.n_layer),
                                  n_seq, kv_type))
    throw std::runtime_error("cache");
}

Decoder::~Decoder() {
  if (allocator_ != nullptr) ggml_gallocr_free(allocator_);
  if (ctx_ != nullptr) ggml_free(ctx_);
  cache_.release();
  ggml_backend_buffer_free(weights_buffer_);
  ggml_free(weights_ctx_);
  ggml_backend_free(backend_);
}

void Decoder::begin() {
  if (allocator_ != nullptr) ggml_gallocr_free(allocator_);
  if (ctx_ != nullptr) ggml_free(ctx_);
  allocator_ = nullptr;
  pending_.clear();
  ctx_ = ggml_init({4096 * ggml_tensor_overhead() + ggml_graph_overhead_custom(4096, false), nullptr, true});
  gf_ = ggml_new_graph_custom(ctx_, 4096, false);
}

ggml_tensor* Decoder::input(ggml_type type, std::vector<int64_t> ne, std::vector<uint8_t> bytes) {
  ne.resize(4, 1);
  ggml_tensor* t = ggml_new_tensor_4d(ctx_, type, ne[0], ne[1], ne[2], ne[3]);
  ggml_set_input(t);
  if (bytes.size() != ggml_nbytes(t)) throw std::runtime_error("input size");
  pending_.push_back({t, std::move(bytes)});
  return t;
}

template <typename T>
static std::vector<uint8_t> as_bytes(const std::vector<T>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

ggml_tensor* Decoder::input_f32(std::vector<int64_t> ne, const std::vector<float>& v) {
  return input(GGML_TYPE_F32, std::move(ne), as_bytes(v));
}
ggml_tensor* Decoder::input_i32(std::vector<int64_t> ne, const std::vector<int32_t>& v) {
  return input(GGML_TYPE_I32, std::move(ne), as_bytes(v));
}
ggml_tensor* Decoder::input_i64(std::vector<int64_t> ne, const std::vector<int64_t>& v) {
  return input(GGML_TYPE_I64, std::move(ne), as_bytes(v));
}
ggml_tensor* Decoder::input_f16(std::vector<int64_t> ne, const std::vector<uint16_t>& v) {
  return input(GGML_TYPE_F16, std::move(ne), as_bytes(v));
}

std::vector<float> Decoder::compute(ggml_tensor* out) {
  ggml_set_output(out);
  ggml_build_forward_expand(gf_, out);
  allocator_ = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_));
  if (!ggml_gallocr_alloc_graph(allocator_, gf_)) throw std::runtime_error("alloc");
  for (const Pending& p : pending_) ggml_backend_tensor_set(p.tensor, p.bytes.data(), 0, p.bytes.size());
  if (ggml_backend_graph_compute(backend_, gf_) != GGML_STATUS_SUCCESS) throw std::runtime_error("compute");
  std::vector<float> values(static_cast<size_t>(ggml_nelements(out)));
  ggml_backend_tensor_get(out, values.data(), 0, ggml_nbytes(out));
  return values;
}

}  // namespace zelcor::lm_test
