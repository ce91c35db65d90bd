#pragma once

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/lm/decoder_block.h"
#include "core/lm/kv_cache.h"
#include "testkit/cpu_backend.h"
#include "testkit/reference_decoder.h"

// A tiny random GQA decoder on the CPU backend, checked against the test kit's double-precision
// reference decoder.
namespace zelcor::lm_test {

// The engine's log messages, collected while record_log_line is the log callback.
inline std::vector<std::string> g_log_lines;
inline void record_log_line(int, const char* message, void*) { g_log_lines.emplace_back(message); }

using Vec = std::vector<double>;
using RefLayer = testkit::ref::DecoderLayerRef;
using Dims = testkit::ref::DecoderDims;
using testkit::ref::reference_decode;

// Weights and a cache on the CPU backend, and graph computation.
class Decoder {
 public:
  Decoder(ggml_type weight_type, int kv_type, int32_t n_ctx, int32_t n_seq, uint32_t seed);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  const Dims& dims() const { return dims_; }
  const std::vector<RefLayer>& reference_layers() const { return ref_; }
  const std::vector<CausalLmLayer>& layers() const { return layers_; }
  KvCache& cache() { return cache_; }
  ggml_backend_t backend() { return backend_; }

  // A fresh compute context and graph; inputs made with `input` are filled at compute.
  void begin();
  ggml_context* ctx() { return ctx_; }
  ggml_cgraph* graph() { return gf_; }
  ggml_tensor* input(ggml_type type, std::vector<int64_t> ne, std::vector<uint8_t> bytes);
  ggml_tensor* input_f32(std::vector<int64_t> ne, const std::vector<float>& values);
  ggml_tensor* input_i32(std::vector<int64_t> ne, const std::vector<int32_t>& values);
  ggml_tensor* input_i64(std::vector<int64_t> ne, const std::vector<int64_t>& values);
  ggml_tensor* input_f16(std::vector<int64_t> ne, const std::vector<uint16_t>& values);
  // Computes the graph and returns the output's values.
  std::vector<float> compute(ggml_tensor* out);

 private:
  struct Pending {
    ggml_tensor* tensor;
    std::vector<uint8_t> bytes;
  };
  Dims dims_;
  ggml_backend_t backend_;
  ggml_context* weights_ctx_ = nullptr;
  ggml_backend_buffer_t weights_buffer_ = nullptr;
  std::vector<RefLayer> ref_;
  std::vector<CausalLmLayer> layers_;
  KvCache cache_;
  ggml_context* ctx_ = nullptr;
  ggml_cgraph* gf_ = nullptr;
  ggml_gallocr_t allocator_ = nullptr;
  std::vector<Pending> pending_;
};

// Random values in [-scale, scale].
std::vector<float> random_values(std::mt19937& rng, size_t n, float scale);
// F16 bits of a causal mask over max_n_kv columns for T rows at n_past.
std::vector<uint16_t> causal_mask(int32_t max_n_kv, int32_t t, int32_t n_past);
// Largest |a - b| / max(1, |b|).
double max_relative_error(const std::vector<float>& a, const Vec& b);

}  // namespace zelcor::lm_test
