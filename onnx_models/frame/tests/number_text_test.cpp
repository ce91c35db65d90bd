#include "frame/number_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

struct IntegerCase {
  std::string_view text;
  std::optional<std::int32_t> value;
  std::string_view reason;
};

TEST(ParseI32, AcceptsOnlyAWholeSignedDecimal) {
  const IntegerCase cases[] = {
      {"7", 7, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"007", 7, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), ""},
      {"", {}, "cannot parse integer from empty string"},
      {" 7", {}, "invalid digit found in string"},
      {"7 ", {}, "invalid digit found in string"},
      {"-", {}, "invalid digit found in string"},
      {"+", {}, "invalid digit found in string"},
      {"+-7", {}, "invalid digit found in string"},
      {"1.5", {}, "invalid digit found in string"},
      {"2147483648", {}, "number too large to fit in target type"},
      {"-2147483649", {}, "number too small to fit in target type"},
      {"99999999999x", {}, "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto result = parse_i32(c.text);
    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.reason);
    }
  }
}

TEST(ParseU64, RejectsMinusAndOverflow) {
  EXPECT_EQ(parse_u64("+18446744073709551615").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("-1").error(), "invalid digit found in string");
  EXPECT_EQ(parse_u64("18446744073709551616").error(), "number too large to fit in target type");
  EXPECT_EQ(parse_i64("-9223372036854775808").value(), std::numeric_limits<std::int64_t>::min());
}

struct FloatCase {
  std::string_view text;
  std::optional<float> value;
  std::string_view reason;
};

TEST(ParseF32, FollowsTheFloatLiteralGrammar) {
  const FloatCase cases[] = {
      {"1.5", 1.5f, ""},
      {"-2", -2.0f, ""},
      {"+.5", 0.5f, ""},
      {"5.", 5.0f, ""},
      {"1e5", 1e5f, ""},
      {"2.5E-3", 2.5e-3f, ""},
      {"inf", std::numeric_limits<float>::infinity(), ""},
      {"-Infinity", -std::numeric_limits<float>::infinity(), ""},
      {"1e400", std::numeric_limits<float>::infinity(), ""},
      {"", {}, "cannot parse float from empty string"},
      {"x", {}, "invalid float literal"},
      {".", {}, "invalid float literal"},
      {"1e", {}, "invalid float literal"},
      {" 1", {}, "invalid float literal"},
      {"0x10", {}, "invalid float literal"},
      {"nan(1)", {}, "invalid float literal"},
      {"+", {}, "invalid float literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto result = parse_f32(c.text);
    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.reason);
    }
  }
  EXPECT_TRUE(std::isnan(parse_f32("NaN").value()));
}

}  // namespace
}  // namespace quorvel::onnx
