#include "core/model/hparam_table.h"

#include <gguf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/gguf_kv.h"
#include "core/model/key_sequence.h"
#include "support/temp_folder.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor {
namespace {


testkit::GgufPtr open_keys() {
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
  return testkit::GgufPtr(gguf_init_from_file(path.c_str(), params));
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

// Three tensors back at most three blocks: both readers of a block count refuse more, naming the key.
// Above INT32_MAX the table refuses the value as out of range, while the sequence takes it over bit for
// bit as its u32 does, for the architecture's own checks.
TEST(HparamTableTest, ABlockCountIsBoundedByTheFilesTensors) {
  testkit::GgufFixture fixture;
  fixture.set_u32("none", 0)
      .set_u32("three", 3)
      .set_u32("four", 4)
      .set_u32("high_bit", 0x80000000u)
      .set_i32("signed", 2);
  for (const char* name : {"a", "b", "c"}) fixture.add_tensor(name, GGML_TYPE_F32, {1}, {0.0f});
  const std::string path = ::quorvel::test_support::process_temp_path("zelcor_hparam_table_counts.gguf");
  fixture.write(path);
  gguf_init_params params{};
  params.no_alloc = true;
  const testkit::GgufPtr ctx(gguf_init_from_file(path.c_str(), params));
  ASSERT_NE(ctx, nullptr);
  struct Outcome {
    int status;
    int32_t value;
    std::vector<std::string> log;
  };
  struct Case {
    const char* key;
    Outcome table;
    Outcome sequence;
  };
  const Outcome four = {4, -1, {"caller: four=4 is more than the 3 tensors of the file"}};
  const Outcome signed_key = {4, -1, {"caller: required KV \"signed\" missing or wrong type"}};
  const Outcome absent = {4, -1, {"caller: required KV \"absent\" missing or wrong type"}};
  const Case cases[] = {
      {"none", {0, 0, {}}, {0, 0, {}}},
      {"three", {0, 3, {}}, {0, 3, {}}},
      {"four", four, four},
      {"high_bit", {4, -1, {"caller: high_bit=2147483648 is out of range"}}, {0, INT32_MIN, {}}},
      {"signed", signed_key, signed_key},
      {"absent", absent, absent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int32_t from_table = -1;
    const HParamKey keys[] = {count_key(c.key, &from_table)};
    testkit::LogCapture table_log;
    EXPECT_EQ(read_hparam_table(ctx.get(), keys, "caller"), c.table.status);
    EXPECT_EQ(from_table, c.table.value);
    EXPECT_EQ(table_log.lines(), c.table.log);

    int32_t from_sequence = -1;
    testkit::LogCapture sequence_log;
    KeySequence sequence(ctx.get(), "caller");
    sequence.count(c.key, from_sequence);
    EXPECT_EQ(sequence.status(), c.sequence.status);
    EXPECT_EQ(from_sequence, c.sequence.value);
    EXPECT_EQ(sequence_log.lines(), c.sequence.log);
  }
}

}  // namespace
}  // namespace zelcor
