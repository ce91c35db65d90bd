#include "quantised_copy.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <gguf.h>

namespace zelcor::bench {
namespace {

constexpr const char* kLayerPrefix = "enc.blocks.";
constexpr const char* kMatrixSuffixes[] = {
    ".ff1.linear1.weight",   ".ff1.linear2.weight",   ".ff2.linear1.weight",   ".ff2.linear2.weight",
    ".attn.linear_q.weight", ".attn.linear_k.weight", ".attn.linear_v.weight", ".attn.linear_out.weight",
};

bool fits(ggml_type type, const ggml_tensor* t) { return t->ne[0] % ggml_blck_size(type) == 0; }

ggml_type stored_type(const ggml_tensor* t, const Quantisation& how, ProductMatrixRule is_product) {
  if (t->type != GGML_TYPE_F32 || !is_product(t->name)) return t->type;
  if (fits(how.type, t)) return how.type;
  if (fits(how.fallback, t)) return how.fallback;
  return GGML_TYPE_F32;
}

struct Gguf {
  explicit Gguf(const std::string& path, bool with_data) {
    gguf_init_params params{!with_data, with_data ? &data : nullptr};
    ctx = gguf_init_from_file(path.c_str(), params);
  }
  ~Gguf() {
    if (ctx != nullptr) gguf_free(ctx);
    if (data != nullptr) ggml_free(data);
  }
  Gguf(const Gguf&) = delete;
  Gguf& operator=(const Gguf&) = delete;
  gguf_context* ctx = nullptr;
  ggml_context* data = nullptr;
};

}  // namespace

bool encoder_decoder_block_matrix(const char* name) {
  constexpr const char* kWeight = ".weight";
  const size_t n = std::strlen(name), w = std::strlen(kWeight);
  const bool in_block = std::strncmp(name, "enc.blocks.", 11) == 0 || std::strncmp(name, "dec.blocks.", 11) == 0;
  return in_block && n > w && std::strcmp(name + n - w, kWeight) == 0 && std::strstr(name, "norm") == nullptr;
}

bool conformer_product_matrix(const char* name) {
  const size_t n = std::strlen(name);
  if (std::strncmp(name, kLayerPrefix, std::strlen(kLayerPrefix)) != 0) return false;
  for (const char* suffix : kMatrixSuffixes) {
    const size_t s = std::strlen(suffix);
    if (n > s && std::strcmp(name + n - s, suffix) == 0) return true;
  }
  return false;
}

std::string write_quantised_copy(const std::string& source, const std::string& target, const Quantisation& how,
                                 ProductMatrixRule is_product) {
  Gguf in(source, true);
  if (in.ctx == nullptr) return "cannot read " + source;
  gguf_context* out = gguf_init_empty();
  gguf_set_kv(out, in.ctx);
  // gguf keeps pointers to the data until the file is written.
  std::vector<std::vector<uint8_t>> quantised;
  quantised.reserve(static_cast<size_t>(gguf_get_n_tensors(in.ctx)));
  for (int64_t i = 0; i < gguf_get_n_tensors(in.ctx); ++i) {
    ggml_tensor* t = ggml_get_tensor(in.data, gguf_get_tensor_name(in.ctx, i));
    gguf_add_tensor(out, t);
    const ggml_type type = stored_type(t, how, is_product);
    if (type == t->type) continue;
    const int64_t rows = ggml_nrows(t);
    std::vector<uint8_t>& bytes = quantised.emplace_back(ggml_row_size(type, t->ne[0]) * static_cast<size_t>(rows));
    ggml_quantize_chunk(type, static_cast<const float*>(t->data), bytes.data(), 0, rows, t->ne[0], nullptr);
    gguf_set_tensor_type(out, t->name, type);
    gguf_set_tensor_data(out, t->name, bytes.data());
  }
  const std::string part = target + ".part";
  const bool written = gguf_write_to_file(out, part.c_str(), false);
  gguf_free(out);
  if (!written) return "cannot write " + part;
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  return ec ? "cannot rename " + part + ": " + ec.message() : "";
}

MatrixTypeCounts count_matrix_types(const std::string& path, const Quantisation& how, ProductMatrixRule is_product) {
  MatrixTypeCounts counts;
  Gguf in(path, false);
  if (in.ctx == nullptr) return counts;
  for (int64_t i = 0; i < gguf_get_n_tensors(in.ctx); ++i) {
    if (!is_product(gguf_get_tensor_name(in.ctx, i))) continue;
    const ggml_type type = gguf_get_tensor_type(in.ctx, i);
    if (type == how.type) ++counts.as_type;
    else if (type == how.fallback) ++counts.as_fallback;
    else ++counts.other;
  }
  return counts;
}

}  // namespace zelcor::bench
