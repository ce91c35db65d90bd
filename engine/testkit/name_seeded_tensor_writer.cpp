#include "testkit/name_seeded_tensor_writer.h"

#include <utility>

namespace zelcor::testkit {
namespace {

// FNV-1a of the name.
uint64_t name_seed(uint64_t seed, const std::string& name) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

void NameSeededTensorWriter::seeded(const std::string& name, ggml_type type, std::vector<int64_t> ne,
                                    float scale, float offset) {
  if (const auto shape = shapes_.find(name); shape != shapes_.end()) ne = shape->second;
  if (const auto t = types_.find(name); t != types_.end()) type = t->second;
  if (omit_.contains(name)) return;
  size_t n = 1;
  for (int64_t e : ne) n *= static_cast<size_t>(e);
  std::vector<float> values = seeded_values(name_seed(seed_, name), n, scale);
  for (float& v : values) v += offset;
  records_[name] = stored_values(type, values, ne[0]);
  file_.add_tensor(name, type, std::move(ne), std::move(values));
}

void NameSeededTensorWriter::matrix(const std::string& name, std::vector<int64_t> ne, float scale) {
  seeded(name, matrix_type_, std::move(ne), scale);
}

void NameSeededTensorWriter::vector(const std::string& name, int64_t n, float scale) {
  seeded(name, GGML_TYPE_F32, {n}, scale);
}

void NameSeededTensorWriter::norm(const std::string& name, int64_t n) {
  seeded(name, GGML_TYPE_F32, {n}, 0.2f, 1.0f);
}

}  // namespace zelcor::testkit
