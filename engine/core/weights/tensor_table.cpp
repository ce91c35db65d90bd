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

int bind_tensor_table(ggml_context* ctx, std::span<const TensorEntry> entries, const char* caller) {
  for (const TensorEntry& e : entries) {
    *e.slot = bind_one(ctx, e.name, e.types, e.ne.data(), e.ne.size(), caller);
    if (*e.slot == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
