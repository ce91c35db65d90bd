#include "block_greedy_decoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zelcor::testkit {
namespace {

template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
  std::vector<uint8_t> b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

int32_t argmax_of(const std::vector<float>& logits) {
  return static_cast<int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("block greedy decoder: ") + what);
}

}  // namespace

BlockGreedyDecoder::BlockGreedyDecoder(ggml_backend_t backend, const DecoderWeights& weights,
                                       const CausalLmHparams& hp, int32_t n_ctx, int kv_type)
    : backend_(backend), weights_(weights), hp_(hp) {
  require(causal_lm::kv_init(cache_, backend, n_ctx, hp.head_dim, hp.n_head_kv,
                             static_cast<int32_t>(weights.layers.size()), kv_type),
          "kv_init failed");
}

BlockGreedyDecoder::~BlockGreedyDecoder() {
  free_graph();
  cache_.release();
}

std::vector<float> BlockGreedyDecoder::prefill(const std::vector<int32_t>& ids) {
  const int32_t t = static_cast<int32_t>(ids.size());
  begin();
  ggml_tensor* tokens = input(GGML_TYPE_I32, t, bytes_of(ids));
  std::vector<int32_t> positions(ids.size());
  for (int32_t i = 0; i < t; ++i) positions[static_cast<size_t>(i)] = i;
  ggml_tensor* pos = input(GGML_TYPE_I32, t, bytes_of(positions));
  std::vector<uint16_t> mask(static_cast<size_t>(t) * t);
  require(causal_lm::prefill_mask(mask.data(), t, t, 0), "bad prefill mask");
  ggml_tensor* mask_t = input2d(GGML_TYPE_F16, t, t, bytes_of(mask));
  ggml_tensor* x = ggml_get_rows(ctx_, weights_.token_embd, tokens);
  const int last = static_cast<int>(weights_.layers.size()) - 1;
  for (int il = 0; il <= last; ++il) {
    x = causal_lm::block_prefill(ctx_, gf_, x, weights_.layers[static_cast<size_t>(il)].block(), hp_, cache_,
                                 il, mask_t, pos, causal_lm::prefill_flags(false, il == last, 0), 1);
  }
  return compute(head(x));
}

int32_t BlockGreedyDecoder::step(int32_t id, int32_t pos, int32_t max_n_kv) {
  begin();
  ggml_tensor* token = input(GGML_TYPE_I32, 1, bytes_of(std::vector<int32_t>{id}));
  ggml_tensor* position = input(GGML_TYPE_I32, 1, bytes_of(std::vector<int32_t>{pos}));
  ggml_tensor* row = input(GGML_TYPE_I64, 1, bytes_of(std::vector<int64_t>{pos}));
  std::vector<uint16_t> mask(static_cast<size_t>(max_n_kv));
  require(causal_lm::prefill_mask(mask.data(), max_n_kv, 1, pos), "bad step mask");
  ggml_tensor* mask_t = input2d(GGML_TYPE_F16, max_n_kv, 1, bytes_of(mask));
  ggml_tensor* x = ggml_get_rows(ctx_, weights_.token_embd, token);
  for (size_t il = 0; il < weights_.layers.size(); ++il) {
    x = causal_lm::block_step(ctx_, gf_, x, weights_.layers[il].block(), hp_, cache_, static_cast<int>(il),
                              mask_t, position, row, false);
  }
  return argmax_of(compute(head(x)));
}

std::vector<int32_t> BlockGreedyDecoder::decode(const std::vector<int32_t>& prompt, int32_t end,
                                                int32_t max_new, int32_t max_n_kv) {
  std::vector<int32_t> out{argmax_of(prefill(prompt))};
  int32_t pos = static_cast<int32_t>(prompt.size());
  while (out.back() != end && static_cast<int32_t>(out.size()) < max_new) {
    out.push_back(step(out.back(), pos, max_n_kv));
    ++pos;
  }
  return out;
}

void BlockGreedyDecoder::free_graph() {
  if (allocator_ != nullptr) ggml_gallocr_free(allocator_);
  if (ctx_ != nullptr) ggml_free(ctx_);
  allocator_ = nullptr;
  ctx_ = nullptr;
}

void BlockGreedyDecoder::begin() {
  free_graph();
  inputs_.clear();
  ctx_ = ggml_init({2048 * ggml_tensor_overhead() + ggml_graph_overhead_custom(2048, false), nullptr, true});
  gf_ = ggml_new_graph_custom(ctx_, 2048, false);
}

ggml_tensor* BlockGreedyDecoder::input2d(ggml_type type, int64_t ne0, int64_t ne1,
                                         std::vector<uint8_t> bytes) {
  ggml_tensor* t = ggml_new_tensor_2d(ctx_, type, ne0, ne1);
  ggml_set_input(t);
  inputs_.push_back({t, std::move(bytes)});
  return t;
}

ggml_tensor* BlockGreedyDecoder::input(ggml_type type, int64_t n, std::vector<uint8_t> bytes) {
  return input2d(type, n, 1, std::move(bytes));
}

ggml_tensor* BlockGreedyDecoder::head(ggml_tensor* x) {
  x = ggml_mul(ctx_, ggml_rms_norm(ctx_, x, hp_.rms_eps), weights_.output_norm);
  return ggml_mul_mat(ctx_, weights_.head(), x);
}

std::vector<float> BlockGreedyDecoder::compute(ggml_tensor* out) {
  ggml_set_output(out);
  ggml_build_forward_expand(gf_, out);
  allocator_ = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_));
  require(ggml_gallocr_alloc_graph(allocator_, gf_), "graph allocation failed");
  for (const auto& [tensor, bytes] : inputs_) ggml_backend_tensor_set(tensor, bytes.data(), 0, bytes.size());
  require(ggml_backend_graph_compute(backend_, gf_) == GGML_STATUS_SUCCESS, "graph compute failed");
  std::vector<float> values(static_cast<size_t>(ggml_nelements(out)));
  ggml_backend_tensor_get(out, values.data(), 0, ggml_nbytes(out));
  return values;
}

}  // namespace zelcor::testkit
