#include "cpu_graph.h"

#include <gtest/gtest.h>

#include "testkit/cpu_backend.h"

namespace zelcor::blocks_test {
namespace {

ggml_context* no_alloc_context(size_t n_tensors) {
  ggml_init_params params{};
  params.mem_size = ggml_tensor_overhead() * n_tensors + ggml_graph_overhead_custom(16384, false);
  params.no_alloc = true;
  return ggml_init(params);
}

void upload(ggml_tensor* t, const std::vector<float>& values) {
  if (t->type == GGML_TYPE_F32) {
    ggml_backend_tensor_set(t, values.data(), 0, values.size() * sizeof(float));
  } else {
    std::vector<ggml_fp16_t> half(values.size());
    ggml_fp32_to_fp16_row(values.data(), half.data(), static_cast<int64_t>(values.size()));
    ggml_backend_tensor_set(t, half.data(), 0, half.size() * sizeof(ggml_fp16_t));
  }
}

}  // namespace

CpuGraph::CpuGraph()
    : backend_(zelcor::testkit::cpu_backend_init(2)),
      data_ctx_(no_alloc_context(512)),
      compute_ctx_(no_alloc_context(16384)) {
  graph_ = ggml_new_graph_custom(compute_ctx_, 16384, false);
}

CpuGraph::~CpuGraph() {
  if (allocator_ != nullptr) ggml_gallocr_free(allocator_);
  if (data_buffer_ != nullptr) ggml_backend_buffer_free(data_buffer_);
  ggml_free(compute_ctx_);
  ggml_free(data_ctx_);
  ggml_backend_free(backend_);
}

ggml_tensor* CpuGraph::tensor(ggml_type type, std::vector<int64_t> ne, const std::vector<float>& values) {
  ggml_tensor* t = ggml_new_tensor(data_ctx_, type, static_cast<int>(ne.size()), ne.data());
  EXPECT_EQ(static_cast<size_t>(ggml_nelements(t)), values.size());
  data_.push_back({t, values});
  return t;
}

ggml_tensor* CpuGraph::output_tensor(std::vector<int64_t> ne) {
  int64_t n = 1;
  for (int64_t d : ne) n *= d;
  return tensor(GGML_TYPE_F32, std::move(ne), std::vector<float>(static_cast<size_t>(n), -7.0f));
}

void CpuGraph::set_input(ggml_tensor* input, std::vector<float> values) {
  inputs_.push_back({input, std::move(values)});
}

std::vector<std::vector<float>> CpuGraph::compute(const std::vector<ggml_tensor*>& outputs) {
  std::vector<ggml_tensor*> results;
  for (ggml_tensor* out : outputs) {
    ggml_tensor* r = ggml_is_contiguous(out) && out->type == GGML_TYPE_F32
                         ? out
                         : ggml_cont(compute_ctx_, ggml_cast(compute_ctx_, out, GGML_TYPE_F32));
    ggml_set_output(r);
    ggml_build_forward_expand(graph_, r);
    results.push_back(r);
  }
  data_buffer_ = ggml_backend_alloc_ctx_tensors(data_ctx_, backend_);
  EXPECT_NE(data_buffer_, nullptr);
  for (const Pending& p : data_) upload(p.tensor, p.values);
  allocator_ = ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend_));
  EXPECT_TRUE(ggml_gallocr_alloc_graph(allocator_, graph_));
  for (const Pending& p : inputs_) upload(p.tensor, p.values);
  EXPECT_EQ(ggml_backend_graph_compute(backend_, graph_), GGML_STATUS_SUCCESS);
  std::vector<std::vector<float>> values;
  for (ggml_tensor* r : results) values.push_back(read(r));
  return values;
}

std::vector<float> CpuGraph::read(ggml_tensor* t) const {
  std::vector<float> v(ggml_nelements(t));
  ggml_backend_tensor_get(t, v.data(), 0, v.size() * sizeof(float));
  return v;
}

std::vector<float> rounded_to_f16(const std::vector<float>& v) {
  std::vector<ggml_fp16_t> h(v.size());
  ggml_fp32_to_fp16_row(v.data(), h.data(), static_cast<int64_t>(v.size()));
  std::vector<float> out(v.size());
  ggml_fp16_to_fp32_row(h.data(), out.data(), static_cast<int64_t>(v.size()));
  return out;
}

}  // namespace zelcor::blocks_test
