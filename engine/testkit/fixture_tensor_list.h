#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testkit/fastconformer_fixture.h"
#include "testkit/gguf_fixture.h"

// A fixture's tensors written from its list, and read back as the file stores them.
namespace zelcor::testkit {

// The values a fixture gives the tensor at `index` of its list.
using FixtureTensorValues = std::function<std::vector<float>(size_t index, const FixtureTensor& tensor)>;

// Adds every tensor of the list but those named in `omit`, with its values.
void add_fixture_tensors(GgufFixture& file, const std::vector<FixtureTensor>& tensors,
                         const std::set<std::string>& omit, const FixtureTensorValues& values);

// The values of tensor `name` of the list after the rounding of its type; throws
// std::invalid_argument ("no fixture tensor <name>") when the list holds none of that name.
std::vector<float> stored_fixture_tensor(const std::vector<FixtureTensor>& tensors, const std::string& name,
                                         const FixtureTensorValues& values);

}  // namespace zelcor::testkit
