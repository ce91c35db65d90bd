#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ggml.h>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {

// Adds seeded tensors to a fixture and records each one's values as the file stores them (after
// the rounding of its type), for a reference to read. Every tensor draws the next seed of the
// sequence; the names in `omit` are recorded but left out of the file.
class RecordedTensorWriter {
 public:
  RecordedTensorWriter(GgufFixture& file, std::map<std::string, std::vector<float>>& records,
                       const std::set<std::string>& omit, uint64_t seed)
      : file_(file), records_(records), omit_(omit), seed_(seed * 7919) {}

  // The given values.
  void values(const std::string& name, ggml_type type, std::vector<int64_t> ne, std::vector<float> values);
  // Values seeded in [-scale, scale], shifted by `offset`.
  void seeded(const std::string& name, ggml_type type, std::vector<int64_t> ne, float scale,
              float offset = 0.0f);
  // A matrix [in, out] of `type` seeded in [-gain/sqrt(in), gain/sqrt(in)].
  void matrix(const std::string& name, ggml_type type, int64_t in, int64_t out, float gain = 1.0f);
  // "<prefix>.weight" near 1 and "<prefix>.bias" near 0, both F32.
  void norm(const std::string& prefix, int64_t width);
  // "<prefix>.weight" [in, out] of `type` scaled by 1/sqrt(in), "<prefix>.bias" [out] F32.
  void linear(const std::string& prefix, ggml_type type, int64_t in, int64_t out);

 private:
  GgufFixture& file_;
  std::map<std::string, std::vector<float>>& records_;
  const std::set<std::string>& omit_;
  uint64_t seed_;
};

}  // namespace zelcor::testkit
