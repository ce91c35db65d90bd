#include "core/weights/tensor_table.h"

#include "core/weights/expect_tensor.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr ggml_type kF32[] = {GGML_TYPE_F32};
constexpr ggml_type kConv[] = {GGML_TYPE_F32, GGML_TYPE_F16};
constexpr ggml_type kMatrix[] = {GGML_TYPE_F32,  GGML_TYPE_F16,  GGML_TYPE_BF16, GGML_TYPE_Q4_0,
                                 GGML_TYPE_Q4_1, GGML_TYPE_Q5_0, GGML_TYPE_Q5_1, GGML_TYPE_Q8_0,
                                 GGML_TYPE_Q4_K, GGML_TYPE_Q5_K, GGML_TYPE_Q6_K};

std::span<const ggml_type> type_list(TensorTypes types) {
  switch (types) {
    case TensorTypes::Conv:
      return kConv;
    case TensorTypes::Matrix:
      return kMatrix;
    case TensorTypes::F32:
      break;
  }
  return kF32;
}

ggml_tensor* bind_one(ggml_context* ctx, const std::string& name, TensorTypes types, const int64_t* ne,
                      size_t n_ne, const char* caller) {
  const std::span<const ggml_type> list = type_list(types);
  return expect_tensor(ctx, name.c_str(), list.data(), list.size(), ne, n_ne, caller);
}

}  // namespace

bool bind_tensor(ggml_context* ctx, const std::string& name, TensorTypes types, std::initializer_list<int64_t> ne,
                 ggml_tensor*& out, const char* caller) {
  out = bind_one(ctx, name, types, ne.begin(), ne.size(), caller);
  return out != nullptr;
}

bool bind_unit_kernel_as_matrix(ggml_context* ctx, const std::string& name, int64_t c_in, int64_t c_out,
                                ggml_tensor*& out, const char* caller) {
  if (!bind_tensor(ctx, name, TensorTypes::Conv, {1, c_in, c_out}, out, caller)) return false;
  // F32 and F16 have one element per block.
  out->ne[0] = c_in;
  out->ne[1] = c_out;
  out->ne[2] = 1;
  out->nb[1] = out->nb[0] * c_in;
  out->nb[2] = out->nb[1] * c_out;
  out->nb[3] = out->nb[2];
  return true;
}

int bind_tensor_table(ggml_context* ctx, std::span<const TensorEntry> entries, const char* caller) {
  for (const TensorEntry& e : entries) {
    *e.slot = bind_one(ctx, e.name, e.types, e.ne.data(), e.ne.size(), caller);
    if (*e.slot == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
