#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ggml.h>

// The FastConformer encoder's tensors for the fixture writers of the architectures that run one:
// the subsampling "enc.pre_encode.*" and the conformer blocks "enc.blocks.%d.*".
namespace zelcor::testkit {

// A tensor a fixture writes: name, storage type and ggml shape.
struct FixtureTensor {
  std::string name;
  ggml_type type = GGML_TYPE_F32;
  std::vector<int64_t> ne;
};

struct FastConformerFixtureDims {
  int64_t n_layers = 0;
  int64_t d_model = 0;
  int64_t n_heads = 1;
  int64_t d_ff = 0;
  int64_t conv_kernel = 0;
  int64_t channels = 0;          // of the subsampling
  int64_t pre_encode_width = 0;  // channels x frequency bins after the subsampling
  ggml_type matrix_type = GGML_TYPE_F32;     // linear weights
  ggml_type conv_type = GGML_TYPE_F32;       // subsampling and depthwise kernels
  ggml_type pointwise_type = GGML_TYPE_F32;  // conformer pointwise kernels
  std::string prefix;                        // begins every name
  bool biases = true;      // the blocks' linear and convolution biases
  bool batch_norm = true;  // the convolution module's running statistics
};

// Every encoder tensor in the file's order (without the switched-off ones); biases and norms F32.
std::vector<FixtureTensor> fastconformer_fixture_tensors(const FastConformerFixtureDims& dims);

// The type a fixture stores a matrix of rows of `row_length` values in: `wanted` when the rows hold
// whole blocks of it, F32 otherwise (as converters keep rows that do not quantise).
ggml_type fixture_storage_type(ggml_type wanted, int64_t row_length);

// Element count of a shape.
size_t element_count(const std::vector<int64_t>& ne);

// Makes seeded values of tensor `name` well conditioned: norm and batch-norm gains near 1,
// running variances positive, pointwise kernels exact in F16 (so F16 and F32 files agree).
void condition_fixture_values(const std::string& name, std::vector<float>& values);

}  // namespace zelcor::testkit
