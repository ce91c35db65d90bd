#include <gtest/gtest.h>

#include "binding/devices.h"
#include "binding/engine_model.h"
#include "binding/tests/fake_zelcor.h"

namespace quorvel::zelcor {
namespace {

// The check runs at the first load and its outcome holds for the whole process, so it has a
// process of its own.
TEST(VersionMismatch, EveryLoadOfTheProcessFailsWhileDevicesStillList) {
  fake_zelcor::reset();
  fake_zelcor::engine().version = "0.3.2";
  fake_zelcor::engine().devices = {{"CPU", "x86", "CPU", std::nullopt, 1, 1, 0, true, 0}};
  const std::string expected =
      "native library version mismatch: loaded zelcor library is 0.3.2, but these bindings were generated for 0.3.1 "
      "(base versions must match pre-1.0)";
  EXPECT_EQ(EngineModel::load("/m.gguf", BackendPreference::Auto, nullptr).error().to_string(), expected);
  fake_zelcor::engine().version = "0.3.1";
  EXPECT_EQ(EngineModel::load("/m.gguf", BackendPreference::Auto, nullptr).error().to_string(), expected);
  EXPECT_EQ(fake_zelcor::engine().calls.size(), 0u);
  EXPECT_EQ(list_devices().size(), 1u);
}

}  // namespace
}  // namespace quorvel::zelcor
