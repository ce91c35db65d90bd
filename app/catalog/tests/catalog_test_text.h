#pragma once

// Small catalog documents for parser and entry tests.

#include <string>
#include <string_view>

namespace quorvel::catalog::testing {

// One complete model; tests edit it with replaced().
inline constexpr std::string_view kModel =
    R"({"id":"org/repo","revision":"0123456789abcdef0123456789abcdef01234567","name":"Repo","description":"Desc",)"
    R"("architecture":"parakeet","languages":["en","de"],)"
    R"("capabilities":{"streaming":true,"translate":false,"lang_detect":true,"timestamps":"word"},)"
    R"("speed_score":79,"accuracy_score":90.5,)"
    R"("files":[{"filename":"repo-Q4_K_M.gguf","quant":"Q4_K_M","size_bytes":1048576},)"
    R"({"filename":"repo-Q8_0.gguf","quant":"Q8_0","size_bytes":2097152,"sha256":"ab"}],)"
    R"("default_quant":"Q8_0","recommended":true,"recommended_rank":3,"slug":"repo","license":"cc-by-4.0"})";

inline std::string catalog_of(std::string_view models) {
  return std::string(
             R"({"catalog_version":2,"generated_at":"2026-08-17T11:27:14+00:00","mirrors":["https://m.example/"],"models":[)") +
         std::string(models) + "]}";
}

// `text` with the first occurrence of `from` replaced by `to`; `from` must occur.
inline std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const auto at = out.find(from);
  if (at == std::string::npos) throw std::logic_error("replaced: text not found: " + std::string(from));
  out.replace(at, from.size(), to);
  return out;
}

}  // namespace quorvel::catalog::testing
