#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {

// Adds seeded tensors to a fixture, each seeded from its name and the recipe's seed so that its
// values do not depend on the other tensors of the recipe. The recipe's per-tensor shapes and types
// replace the asked ones, the names in `omit` are left out, and every tensor written is recorded
// with the values the file holds (after the rounding of its type).
class NameSeededTensorWriter {
 public:
  NameSeededTensorWriter(GgufFixture& file, std::map<std::string, std::vector<float>>& records, uint64_t seed,
                         ggml_type matrix_type, const std::set<std::string>& omit,
                         const std::map<std::string, ggml_type>& types,
                         const std::map<std::string, std::vector<int64_t>>& shapes)
      : file_(file),
        records_(records),
        seed_(seed),
        matrix_type_(matrix_type),
        omit_(omit),
        types_(types),
        shapes_(shapes) {}

  // Values seeded in [-scale, scale], shifted by `offset`.
  void seeded(const std::string& name, ggml_type type, std::vector<int64_t> ne, float scale,
              float offset = 0.0f);
  // Of the recipe's matrix type.
  void matrix(const std::string& name, std::vector<int64_t> ne, float scale);
  // F32 [n].
  void vector(const std::string& name, int64_t n, float scale);
  // F32 [n] near 1.
  void norm(const std::string& name, int64_t n);

 private:
  GgufFixture& file_;
  std::map<std::string, std::vector<float>>& records_;
  uint64_t seed_;
  ggml_type matrix_type_;
  const std::set<std::string>& omit_;
  const std::map<std::string, ggml_type>& types_;
  const std::map<std::string, std::vector<int64_t>>& shapes_;
};

}  // namespace zelcor::testkit
