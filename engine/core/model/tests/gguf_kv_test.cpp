#include "core/model/gguf_kv.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

#include <memory>
#include <string>
#include <vector>

#include "testkit/gguf_fixture.h"
#include "zelcor.h"

namespace zelcor {
namespace {


class GgufKvTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testkit::GgufFixture fixture;
    fixture.set_str("s", "text")
        .set_u32("u", 7)
        .set_i32("i", -5)
        .set_f32("f", 2.5f)
        .set_bool("b", true)
        .set_u32("big", 0xFFFFFFFFu)
        .set_str_array("sa", {"en", "de"})
        .set_str_array("sa_empty", {})
        .set_i32_array("ia", {1, -2, 3})
        .set_u32_array("ua", {1, 2})
        .set_u32_array("ua_big", {0xFFFFFFFFu, 3})
        .set_f32_array("fa", {1.0f});
    path_ = ::quorvel::test_support::process_temp_path("zelcor_gguf_kv_test.gguf");
    fixture.write(path_);
    gguf_init_params params{};
    params.no_alloc = true;
    ctx_.reset(gguf_init_from_file(path_.c_str(), params));
    ASSERT_NE(ctx_, nullptr);
  }
  static void TearDownTestSuite() { ctx_.reset(); }

  void SetUp() override {
    messages_.clear();
    zelcor_log_set([](int level, const char* m, void*) { messages_.push_back(std::to_string(level) + " " + m); },
                   nullptr);
  }

  static const gguf_context* ctx() { return ctx_.get(); }

  static inline std::string path_;
  static inline testkit::GgufPtr ctx_;
  static inline std::vector<std::string> messages_;
};

TEST_F(GgufKvTest, ScalarReadersCheckTheTypeBeforeReading) {
  struct Case {
    const char* key;
    int str, u32, f32, i32;
  };
  // Every reader against every stored type: 0 absent, 1 read, 2 wrong type.
  const Case cases[] = {
      {"missing", 0, 0, 0, 0}, {"s", 1, 2, 2, 2}, {"u", 2, 1, 2, 1}, {"i", 2, 2, 2, 1},
      {"f", 2, 2, 1, 2},       {"b", 2, 2, 2, 2}, {"sa", 2, 2, 2, 2}, {"ia", 2, 2, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string s = "unchanged";
    uint32_t u = 99;
    float f = 99.0f;
    int32_t i = 99;
    EXPECT_EQ(kv_try_str(ctx(), c.key, s), c.str);
    EXPECT_EQ(kv_try_u32(ctx(), c.key, u), c.u32);
    EXPECT_EQ(kv_try_f32(ctx(), c.key, f), c.f32);
    EXPECT_EQ(kv_try_i32(ctx(), c.key, i), c.i32);
    if (c.str != 1) {
      EXPECT_EQ(s, "unchanged");
    }
    if (c.u32 != 1) {
      EXPECT_EQ(u, 99u);
    }
  }
}

TEST_F(GgufKvTest, ScalarReadersReturnTheStoredValues) {
  std::string s;
  uint32_t u = 0;
  float f = 0;
  int32_t i = 0;
  ASSERT_EQ(kv_try_str(ctx(), "s", s), kKvRead);
  ASSERT_EQ(kv_try_u32(ctx(), "u", u), kKvRead);
  ASSERT_EQ(kv_try_f32(ctx(), "f", f), kKvRead);
  EXPECT_EQ(s, "text");
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(f, 2.5f);
  ASSERT_EQ(kv_try_i32(ctx(), "i", i), kKvRead);
  EXPECT_EQ(i, -5);
  ASSERT_EQ(kv_try_i32(ctx(), "big", i), kKvRead);  // UINT32 is taken over bit for bit
  EXPECT_EQ(i, -1);
}

TEST_F(GgufKvTest, ArrayReadersCheckTheElementType) {
  std::vector<std::string> strings = {"old"};
  std::vector<int32_t> ints = {42};
  EXPECT_EQ(kv_try_str_array(ctx(), "missing", strings), kKvAbsent);
  EXPECT_EQ(kv_try_str_array(ctx(), "ia", strings), kKvWrongType);
  EXPECT_EQ(kv_try_str_array(ctx(), "s", strings), kKvWrongType);
  EXPECT_EQ(strings, std::vector<std::string>{"old"});
  ASSERT_EQ(kv_try_str_array(ctx(), "sa", strings), kKvRead);
  EXPECT_EQ(strings, (std::vector<std::string>{"en", "de"}));
  ASSERT_EQ(kv_try_str_array(ctx(), "sa_empty", strings), kKvRead);
  EXPECT_TRUE(strings.empty());

  EXPECT_EQ(kv_try_i32_array(ctx(), "missing", ints), kKvAbsent);
  EXPECT_EQ(kv_try_i32_array(ctx(), "ua", ints), kKvWrongType);
  EXPECT_EQ(kv_try_i32_array(ctx(), "sa", ints), kKvWrongType);
  EXPECT_EQ(kv_try_i32_array(ctx(), "i", ints), kKvWrongType);
  EXPECT_EQ(ints, std::vector<int32_t>{42});
  ASSERT_EQ(kv_try_i32_array(ctx(), "ia", ints), kKvRead);
  EXPECT_EQ(ints, (std::vector<int32_t>{1, -2, 3}));
}

TEST_F(GgufKvTest, RequiredReadersLogTheCallerAndKey) {
  uint32_t u = 0;
  float f = 0;
  std::string s;
  EXPECT_EQ(kv_require_u32(ctx(), "u", "arch", u), ZELCOR_OK);
  EXPECT_EQ(kv_require_f32(ctx(), "f", "arch", f), ZELCOR_OK);
  EXPECT_EQ(kv_require_str(ctx(), "s", "arch", s), ZELCOR_OK);
  EXPECT_TRUE(messages_.empty());

  EXPECT_EQ(kv_require_u32(ctx(), "missing", "cohere", u), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(kv_require_f32(ctx(), "u", "cohere", f), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(kv_require_str(ctx(), "i", "cohere", s), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(messages_, (std::vector<std::string>{"3 cohere: required KV \"missing\" missing or wrong type",
                                                 "3 cohere: required KV \"u\" missing or wrong type",
                                                 "3 cohere: required KV \"i\" missing or wrong type"}));
}

TEST_F(GgufKvTest, OptionalReadersGiveTheDefaultOnlyWhenAbsent) {
  bool b = false;
  int32_t i = 0;
  std::string s;
  EXPECT_EQ(kv_optional_bool(ctx(), "missing", "arch", true, b), ZELCOR_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(kv_optional_i32(ctx(), "missing", "arch", 12, i), ZELCOR_OK);
  EXPECT_EQ(i, 12);
  EXPECT_EQ(kv_optional_str(ctx(), "missing", "arch", "fallback", s), ZELCOR_OK);
  EXPECT_EQ(s, "fallback");

  EXPECT_EQ(kv_optional_bool(ctx(), "b", "arch", false, b), ZELCOR_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(kv_optional_i32(ctx(), "i", "arch", 0, i), ZELCOR_OK);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(kv_optional_str(ctx(), "s", "arch", "", s), ZELCOR_OK);
  EXPECT_EQ(s, "text");
  EXPECT_TRUE(messages_.empty());

  // kv_optional_i32 takes INT32 only, unlike kv_try_i32.
  EXPECT_EQ(kv_optional_i32(ctx(), "u", "moss", 0, i), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(kv_optional_bool(ctx(), "i", "moss", false, b), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(kv_optional_str(ctx(), "sa", "moss", "", s), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(messages_, (std::vector<std::string>{"3 moss: optional KV \"u\" has wrong type",
                                                 "3 moss: optional KV \"i\" has wrong type",
                                                 "3 moss: optional KV \"sa\" has wrong type"}));
}

TEST_F(GgufKvTest, OptionalNumbersNameTheKeyOfAWrongType) {
  int32_t u = 0;
  float f = 0;
  EXPECT_EQ(kv_optional_u32(ctx(), "missing", "arch", 9, u), ZELCOR_OK);
  EXPECT_EQ(u, 9);
  EXPECT_EQ(kv_optional_u32(ctx(), "big", "arch", 0, u), ZELCOR_OK);  // bit for bit
  EXPECT_EQ(u, -1);
  EXPECT_EQ(kv_optional_f32(ctx(), "missing", "arch", 0.5f, f), ZELCOR_OK);
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(kv_optional_f32(ctx(), "f", "arch", 0.0f, f), ZELCOR_OK);
  EXPECT_EQ(f, 2.5f);
  EXPECT_TRUE(messages_.empty());

  EXPECT_EQ(kv_optional_u32(ctx(), "f", "moonshine", 0, u), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(kv_optional_u32(ctx(), "i", "moonshine", 0, u), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(kv_optional_f32(ctx(), "u", "moonshine", 0.0f, f), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_EQ(u, -1);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(messages_, (std::vector<std::string>{"3 moonshine: KV f has wrong type", "3 moonshine: KV i has wrong type",
                                                 "3 moonshine: KV u has wrong type"}));
}

TEST_F(GgufKvTest, RequiredIntegerArraysTakeBothElementTypes) {
  struct Case {
    const char* key;
    int status;
    std::vector<int32_t> values;
    const char* message;
  };
  const Case cases[] = {
      {"ia", ZELCOR_OK, {1, -2, 3}, nullptr},
      {"ua_big", ZELCOR_OK, {-1, 3}, nullptr},
      {"missing", ZELCOR_ERR_GGUF_LOAD, {7}, "3 arch: missing required KV missing"},
      {"u", ZELCOR_ERR_GGUF_LOAD, {7}, "3 arch: KV u is not an array"},
      {"fa", ZELCOR_ERR_GGUF_LOAD, {7}, "3 arch: KV fa array element type is not u32/i32 (got 6)"},
      {"sa", ZELCOR_ERR_GGUF_LOAD, {7}, "3 arch: KV sa array element type is not u32/i32 (got 8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    messages_.clear();
    std::vector<int32_t> out = {7};
    EXPECT_EQ(kv_require_u32_array(ctx(), c.key, "arch", out), c.status);
    EXPECT_EQ(out, c.values);
    EXPECT_EQ(messages_, c.message != nullptr ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zelcor
