#include "testkit/fixture_tensor_list.h"

#include <stdexcept>

namespace zelcor::testkit {

void add_fixture_tensors(GgufFixture& file, const std::vector<FixtureTensor>& tensors,
                         const std::set<std::string>& omit, const FixtureTensorValues& values) {
  for (size_t i = 0; i < tensors.size(); ++i) {
    const FixtureTensor& t = tensors[i];
    if (omit.contains(t.name)) continue;
    file.add_tensor(t.name, t.type, t.ne, values(i, t));
  }
}

std::vector<float> stored_fixture_tensor(const std::vector<FixtureTensor>& tensors, const std::string& name,
                                         const FixtureTensorValues& values) {
  for (size_t i = 0; i < tensors.size(); ++i) {
    const FixtureTensor& t = tensors[i];
    if (t.name == name) return stored_values(t.type, values(i, t), t.ne[0]);
  }
  throw std::invalid_argument("no fixture tensor " + name);
}

}  // namespace zelcor::testkit
