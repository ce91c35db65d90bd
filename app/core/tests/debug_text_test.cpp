#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include "core/debug_text.h"

using namespace std::chrono_literals;
using quorvel::core::debug;
using quorvel::core::debug_optional;
using quorvel::core::debug_string;
using quorvel::core::format_duration;

TEST(DebugText, Durations) {
  struct Case {
    std::chrono::nanoseconds d;
    std::optional<int> precision;
    const char* text;
  };
  const Case cases[] = {
      {8s, {}, "8s"},
      {1500us, {}, "1.5ms"},
      {0ns, {}, "0ns"},
      {7ns, {}, "7ns"},
      {250us, {}, "250\u00b5s"},
      {1s + 1ns, {}, "1.000000001s"},
      {180s, {}, "180s"},
      {1234567us, {1}, "1.2s"},
      {1250us, {1}, "1.3ms"},
      {999960us, {1}, "1000.0ms"},
      {2s, {2}, "2.00s"},
      {-3ms, {}, "-3ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d, c.precision), c.text);
}

TEST(DebugText, Optionals) {
  EXPECT_EQ(debug_optional(std::optional<int>(3)), "Some(3)");
  EXPECT_EQ(debug_optional(std::optional<int>()), "None");
  EXPECT_EQ(debug_optional(std::optional<std::string>("a\"b")), "Some(\"a\\\"b\")");
  EXPECT_EQ(debug_optional(std::optional<double>(2.0)), "Some(2.0)");
  EXPECT_EQ(debug_optional(std::optional<bool>(false)), "Some(false)");
  EXPECT_EQ(debug_optional(std::optional<std::chrono::milliseconds>(1500ms)), "Some(1.5s)");
}

TEST(DebugText, Floats) {
  EXPECT_EQ(debug(1.0), "1.0");
  EXPECT_EQ(debug(0.1f), "0.1");
  EXPECT_EQ(debug(1e16), "1e16");
  EXPECT_EQ(debug(1.5e-7), "1.5e-7");
  EXPECT_EQ(debug(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(quorvel::core::display_float(1e21), "1000000000000000000000");
  EXPECT_EQ(quorvel::core::display_float(8.0), "8");
  EXPECT_EQ(quorvel::core::fixed_float(0.25, 1), "0.2");
  EXPECT_EQ(quorvel::core::fixed_float(1.25, 1), "1.2");
  EXPECT_EQ(quorvel::core::fixed_float(0.35, 1), "0.3");
}

TEST(DebugText, Strings) {
  EXPECT_EQ(debug_string("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(debug_string(std::string("\x01\0", 2)), "\"\\u{1}\\0\"");
  EXPECT_EQ(debug_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
}
