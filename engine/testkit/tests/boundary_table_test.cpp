#include "testkit/boundary_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gguf.h>

#include "testkit/boundary_pairs.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"

namespace zelcor::testkit {
namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAreArray;

GgufFixture small_seed() {
  GgufFixture f;
  f.set_str("general.architecture", "nothing_registered")
      .set_u32("stt.x.width", 8)
      .set_i32("stt.x.bos", 2)
      .set_f32("stt.x.eps", 1e-5f)
      .set_i32_array("stt.x.ids", {3, 4})
      .set_u32_array("stt.x.sizes", {0, 9})
      .set_bool("stt.x.flag", true)
      .set_str_array("tokenizer.ggml.tokens", {"a", "b", "c", "d", "e"})
      .add_tensor("t", GGML_TYPE_F32, {4, 6}, std::vector<float>(24, 0.5f));
  return f;
}

std::map<std::string, std::vector<double>> values_by_key(const std::vector<BoundaryCase>& cases) {
  std::map<std::string, std::vector<double>> out;
  for (const BoundaryCase& c : cases) out[c.key].push_back(c.value);
  return out;
}

TEST(BoundaryTable, EachNumberTakesTheBoundsOfItsTypeAndTablesButNotItsOwnValue) {
  const auto by_key = values_by_key(boundary_cases(small_seed()));
  ASSERT_EQ(by_key.size(), 5u) << "no case for the bool, the strings or the tensor";
  // Five tokens, a largest dimension of 6.
  EXPECT_THAT(by_key.at("stt.x.width"),
              UnorderedElementsAreArray({0.0, 5.0, 6.0, 1048576.0, 2147483647.0, 4294967295.0}));
  EXPECT_THAT(by_key.at("stt.x.bos"),
              UnorderedElementsAreArray({0.0, 5.0, 6.0, 1048576.0, 2147483647.0, -1.0}));
  EXPECT_THAT(by_key.at("stt.x.ids"),
              UnorderedElementsAreArray({0.0, 5.0, 6.0, 1048576.0, 2147483647.0, -1.0}));
  EXPECT_THAT(by_key.at("stt.x.sizes"),
              UnorderedElementsAreArray({5.0, 6.0, 1048576.0, 2147483647.0, 4294967295.0}))
      << "the seed's own 0 is left out";
  const std::vector<double>& eps = by_key.at("stt.x.eps");
  ASSERT_EQ(eps.size(), 5u);
  EXPECT_EQ(std::count_if(eps.begin(), eps.end(), [](double v) { return std::isnan(v); }), 1);
  EXPECT_EQ(std::count(eps.begin(), eps.end(), HUGE_VAL), 1);
  EXPECT_EQ(std::count(eps.begin(), eps.end(), 0.0), 1);
  EXPECT_EQ(std::count(eps.begin(), eps.end(), -1.0), 1);
  EXPECT_EQ(std::count(eps.begin(), eps.end(), 1e30), 1);
}

TEST(BoundaryTable, AReplacedNumberKeepsItsTypeAndTheOtherElements) {
  GgufFixture f = small_seed();
  f.replace_number("stt.x.width", 4294967295.0)
      .replace_number("stt.x.ids", -7)
      .replace_number("stt.x.eps", -1);
  EXPECT_THROW(f.replace_number("stt.x.width", -1), FixtureError);
  EXPECT_THROW(f.replace_number("stt.x.bos", 0.5), FixtureError);
  EXPECT_THROW(f.replace_number("stt.x.flag", 1), FixtureError);
  EXPECT_THROW(f.replace_number("stt.x.missing", 1), FixtureError);
  const FixtureFile file(f);
  gguf_init_params params{true, nullptr};
  GgufPtr ctx(gguf_init_from_file(file.path().c_str(), params));
  ASSERT_NE(ctx, nullptr);
  const int64_t width = gguf_find_key(ctx.get(), "stt.x.width");
  ASSERT_EQ(gguf_get_kv_type(ctx.get(), width), GGUF_TYPE_UINT32);
  EXPECT_EQ(gguf_get_val_u32(ctx.get(), width), 4294967295u);
  const int64_t ids = gguf_find_key(ctx.get(), "stt.x.ids");
  ASSERT_EQ(gguf_get_arr_type(ctx.get(), ids), GGUF_TYPE_INT32);
  const auto* id_values = static_cast<const int32_t*>(gguf_get_arr_data(ctx.get(), ids));
  EXPECT_THAT(std::vector<int32_t>(id_values, id_values + gguf_get_arr_n(ctx.get(), ids)),
              ElementsAre(-7, 4));
  EXPECT_EQ(gguf_get_val_f32(ctx.get(), gguf_find_key(ctx.get(), "stt.x.eps")), -1.0f);
  EXPECT_EQ(gguf_get_val_i32(ctx.get(), gguf_find_key(ctx.get(), "stt.x.bos")), 2);
}

// A file of no registered architecture is refused in every case with status 5, which the table reports
// as a load that failed with another status than 4: the report's fault lines name the case.
TEST(BoundaryTable, ALoadThatFailsWithAnotherStatusThanFourIsAFaultOfItsCase) {
  const BoundaryTableReport report = run_boundary_table(small_seed());
  EXPECT_FALSE(report.seed.ran);
  EXPECT_EQ(report.cases, 28);
  EXPECT_EQ(report.loaded, 0);
  ASSERT_EQ(report.faults.size(), 29u);
  EXPECT_EQ(report.faults[0], "the seed: the load failed with status 5, not 4");
  EXPECT_EQ(report.faults[1], "stt.x.width=0: the load failed with status 5, not 4");
}

// A pair is a case named by both keys and values; one that names a refusal is loaded for it first, and
// a load that gives another status is reported for the refusal as well as for the case.
TEST(BoundaryPairs, APairIsACaseOfBothKeysAndItsRefusalIsCheckedFirst) {
  const std::vector<BoundaryPair> pairs = {
      {small_seed(), "stt.x.width", 1, "stt.x.bos", 7, "nothing_registered: stt.x.width=1"},
      {small_seed(), "stt.x.ids", -3, "stt.x.eps", 0.5, ""}};
  EXPECT_EQ(boundary_pair_name(pairs[0]), "stt.x.width=1 with stt.x.bos=7");
  const BoundaryTableReport report = run_boundary_pairs(small_seed(), pairs);
  EXPECT_EQ(report.cases, 2);
  EXPECT_THAT(report.faults,
              ElementsAre("stt.x.width=1 with stt.x.bos=7: the load failed with status 5, not 4",
                          "the seed: the load failed with status 5, not 4",
                          "stt.x.width=1 with stt.x.bos=7: the load failed with status 5, not 4",
                          "stt.x.ids=-3 with stt.x.eps=0.5: the load failed with status 5, not 4"));
}

}  // namespace
}  // namespace zelcor::testkit
