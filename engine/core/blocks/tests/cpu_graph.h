#pragma once

#include <cstdint>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

namespace zelcor::blocks_test {

// A graph computed on the ggml CPU backend: weights and inputs live in their own buffer, the
// builders' nodes are allocated by a graph allocator.
class CpuGraph {
 public:
  CpuGraph();
  ~CpuGraph();
  CpuGraph(const CpuGraph&) = delete;
  CpuGraph& operator=(const CpuGraph&) = delete;

  // Context in which the builders create their nodes.
  ggml_context* ctx() { return compute_ctx_; }
  ggml_cgraph* graph() { return graph_; }

  // A tensor holding `values` (ggml order), stored as `type` (F32 or F16).
  ggml_tensor* tensor(ggml_type type, std::vector<int64_t> ne, const std::vector<float>& values);
  // A tensor the graph writes into (a cache output).
  ggml_tensor* output_tensor(std::vector<int64_t> ne);
  // Fills a graph input created by a builder once the graph is allocated.
  void set_input(ggml_tensor* input, std::vector<float> values);

  // Adds the tensors to the graph, computes it and returns their values (F32, ggml order).
  std::vector<std::vector<float>> compute(const std::vector<ggml_tensor*>& outputs);
  std::vector<float> compute(ggml_tensor* output) { return compute(std::vector<ggml_tensor*>{output})[0]; }
  // Reads a tensor after compute.
  std::vector<float> read(ggml_tensor* t) const;

 private:
  struct Pending {
    ggml_tensor* tensor;
    std::vector<float> values;
  };
  ggml_backend_t backend_;
  ggml_context* data_ctx_;
  ggml_context* compute_ctx_;
  ggml_cgraph* graph_;
  ggml_backend_buffer_t data_buffer_ = nullptr;
  ggml_gallocr_t allocator_ = nullptr;
  std::vector<Pending> data_;
  std::vector<Pending> inputs_;
};

// Values rounded through F16, as an F16 weight holds them.
std::vector<float> rounded_to_f16(const std::vector<float>& v);

}  // namespace zelcor::blocks_test
