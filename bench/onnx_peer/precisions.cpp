#include "precisions.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace zelcor::bench {

const std::map<std::string, Precision>& precisions() {
  static const std::map<std::string, Precision> table{
      {"f32", {"f32", false, {}}},
      {"q8_0", {"q8_0", true, {GGML_TYPE_Q8_0, GGML_TYPE_Q8_0}}},
      {"q4_k", {"q4_k", true, {GGML_TYPE_Q4_K, GGML_TYPE_Q4_0}}},
  };
  return table;
}

std::string model_file(const std::string& gguf, const Precision& p, ProductMatrix is_product) {
  if (!p.quantised) return gguf;
  const std::string copy = gguf.substr(0, gguf.size() - 5) + "-" + p.name + ".gguf";
  if (!std::filesystem::exists(copy)) {
    const std::string failure = write_quantised_copy(gguf, copy, p.how, is_product);
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      return "";
    }
  }
  const MatrixTypeCounts c = count_matrix_types(copy, p.how, is_product);
  std::printf("# %s: %d product matrices as %s", std::filesystem::path(copy).filename().c_str(), c.as_type,
              ggml_type_name(p.how.type));
  if (p.how.fallback != p.how.type) std::printf(", %d as %s", c.as_fallback, ggml_type_name(p.how.fallback));
  std::printf(", %d other\n", c.other);
  return copy;
}

std::string default_cache(const std::string& name) {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0')
    return std::string(xdg) + "/quorvel-bench/" + name;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.cache/quorvel-bench/" + name;
}

}  // namespace zelcor::bench
