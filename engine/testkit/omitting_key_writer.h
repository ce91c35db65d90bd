#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {

// Writes a recipe's keys to a fixture, leaving out the keys the recipe omits.
class OmittingKeyWriter {
 public:
  OmittingKeyWriter(GgufFixture& fixture, const std::set<std::string>& omit) : fixture_(fixture), omit_(omit) {}

  void u32(const std::string& key, uint32_t value) const {
    if (!omit_.contains(key)) fixture_.set_u32(key, value);
  }
  void f32(const std::string& key, float value) const {
    if (!omit_.contains(key)) fixture_.set_f32(key, value);
  }
  void str(const std::string& key, const std::string& value) const {
    if (!omit_.contains(key)) fixture_.set_str(key, value);
  }

 private:
  GgufFixture& fixture_;
  const std::set<std::string>& omit_;
};

}  // namespace zelcor::testkit
