#include "core/model/hparam_table.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {

struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};

std::unique_ptr<gguf_context, GgufFree> open_keys() {
  testkit::GgufFixture fixture;
  fixture.set_u32("n", 12)
      .set_u32("zero", 0)
      .set_u32("huge", 0x80000000u)
      .set_str("text", "12")
      .set_i32("signed", 3);
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_hparam_table_test.gguf");
  fixture.write(path);
  gguf_init_params params{};
  params.no_alloc = true;
  return std::unique_ptr<gguf_context, GgufFree>(gguf_init_from_file(path.c_str(), params));
}

TEST(HparamTableTest, OptionalSizeTakesTheDefaultOnlyWhenAbsent) {
  const auto ctx = open_keys();
  ASSERT_NE(ctx, nullptr);
  struct Case {
    const char* key;
    int status;
    int32_t value;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"n", 0, 12, {}},
      {"zero", 0, 0, {}},
      {"absent", 0, 7, {}},
      {"text", 4, -1, {"caller: \"text\" has wrong type"}},
      {"signed", 4, -1, {"caller: \"signed\" has wrong type"}},
      {"huge", 4, -1, {"caller: huge=2147483648 is out of range"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int32_t field = -1;
    const HParamKey keys[] = {opt_size_key(c.key, 7, &field)};
    testkit::LogCapture log;
    EXPECT_EQ(read_hparam_table(ctx.get(), keys, "caller"), c.status);
    EXPECT_EQ(field, c.value);
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(HparamTableTest, TheFirstFailingKeyStopsTheTable) {
  const auto ctx = open_keys();
  ASSERT_NE(ctx, nullptr);
  int32_t before = -1, optional = -1, after = -1;
  const HParamKey keys[] = {size_key("n", &before), opt_size_key("text", 0, &optional),
                            size_key("zero", &after)};
  testkit::LogCapture log;
  EXPECT_EQ(read_hparam_table(ctx.get(), keys, "caller"), 4);
  EXPECT_EQ(before, 12);
  EXPECT_EQ(optional, -1);
  EXPECT_EQ(after, -1) << "keys after the failure are not read";
}

}  // namespace
}  // namespace zelcor
