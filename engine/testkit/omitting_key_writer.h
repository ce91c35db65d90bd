#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testkit/gguf_fixture.h"

namespace zelcor::testkit {

// Writes a recipe's keys to a fixture, leaving out the keys the recipe omits and giving the keys it
// retypes the wrong type: a STRING, or a UINT32 where a STRING belongs.
class OmittingKeyWriter {
 public:
  OmittingKeyWriter(GgufFixture& fixture, const std::set<std::string>& omit,
                    std::set<std::string> retyped = {})
      : fixture_(fixture), omit_(omit), retyped_(std::move(retyped)) {}

  void u32(const std::string& key, uint32_t value) const {
    put(key, false, [&] { fixture_.set_u32(key, value); });
  }
  void f32(const std::string& key, float value) const {
    put(key, false, [&] { fixture_.set_f32(key, value); });
  }
  void str(const std::string& key, const std::string& value) const {
    put(key, true, [&] { fixture_.set_str(key, value); });
  }
  void i32(const std::string& key, int32_t value) const {
    put(key, false, [&] { fixture_.set_i32(key, value); });
  }
  void boolean(const std::string& key, bool value) const {
    put(key, false, [&] { fixture_.set_bool(key, value); });
  }
  void i32_array(const std::string& key, std::vector<int32_t> values) const {
    put(key, false, [&] { fixture_.set_i32_array(key, std::move(values)); });
  }
  void str_array(const std::string& key, std::vector<std::string> values) const {
    put(key, false, [&] { fixture_.set_str_array(key, std::move(values)); });
  }
  void u32_array(const std::string& key, std::vector<uint32_t> values) const {
    put(key, false, [&] { fixture_.set_u32_array(key, std::move(values)); });
  }

 private:
  template <typename Write>
  void put(const std::string& key, bool is_string, Write write) const {
    if (omit_.contains(key)) return;
    if (!retyped_.contains(key)) {
      write();
    } else if (is_string) {
      fixture_.set_u32(key, 1);
    } else {
      fixture_.set_str(key, "wrong type");
    }
  }

  GgufFixture& fixture_;
  const std::set<std::string>& omit_;
  std::set<std::string> retyped_;
};

}  // namespace zelcor::testkit
