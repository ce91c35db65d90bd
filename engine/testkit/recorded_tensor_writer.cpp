#include "testkit/recorded_tensor_writer.h"

#include <cmath>
#include <utility>

namespace zelcor::testkit {

void RecordedTensorWriter::values(const std::string& name, ggml_type type, std::vector<int64_t> ne,
                                  std::vector<float> values) {
  records_[name] = stored_values(type, values, ne[0]);
  if (!omit_.contains(name)) file_.add_tensor(name, type, std::move(ne), std::move(values));
}

void RecordedTensorWriter::seeded(const std::string& name, ggml_type type, std::vector<int64_t> ne, float scale,
                                  float offset) {
  size_t n = 1;
  for (int64_t e : ne) n *= static_cast<size_t>(e);
  std::vector<float> values = seeded_values(++seed_, n, scale);
  for (float& v : values) v += offset;
  this->values(name, type, std::move(ne), std::move(values));
}

void RecordedTensorWriter::norm(const std::string& prefix, int64_t width) {
  seeded(prefix + ".weight", GGML_TYPE_F32, {width}, 0.2f, 1.0f);
  seeded(prefix + ".bias", GGML_TYPE_F32, {width}, 0.1f);
}

void RecordedTensorWriter::matrix(const std::string& name, ggml_type type, int64_t in, int64_t out,
                                  float gain) {
  seeded(name, type, {in, out}, gain / std::sqrt(static_cast<float>(in)));
}

void RecordedTensorWriter::linear(const std::string& prefix, ggml_type type, int64_t in, int64_t out) {
  matrix(prefix + ".weight", type, in, out);
  seeded(prefix + ".bias", GGML_TYPE_F32, {out}, 0.1f);
}

}  // namespace zelcor::testkit
