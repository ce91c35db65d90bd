#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include "catalog_test_text.h"
#include "core/json_value.h"

namespace quorvel::catalog {
namespace {

using testing::catalog_of;
using testing::kModel;
using testing::replaced;

TEST(CatalogParser, ReadsEveryField) {
  const ModelCatalog catalog = parse_catalog_text(catalog_of(kModel));
  EXPECT_EQ(catalog.mirrors, std::vector<std::string>{"https://m.example/"});
  ASSERT_EQ(catalog.models.size(), 1u);
  const CatalogModel& m = catalog.models[0];
  EXPECT_EQ(m.id, "org/repo");
  EXPECT_EQ(m.revision, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(m.name, "Repo");
  EXPECT_EQ(m.description, "Desc");
  EXPECT_EQ(m.architecture, "parakeet");
  EXPECT_EQ(m.languages, (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(m.capabilities, (CatalogCaps{true, false, true}));
  EXPECT_EQ(m.speed_score, 79.0f);  // an integer in the text
  EXPECT_EQ(m.accuracy_score, 90.5f);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0], (QuantFile{"repo-Q4_K_M.gguf", "Q4_K_M", 1048576, std::nullopt}));
  EXPECT_EQ(m.files[1], (QuantFile{"repo-Q8_0.gguf", "Q8_0", 2097152, "ab"}));
  EXPECT_EQ(m.default_quant, "Q8_0");
  EXPECT_TRUE(m.recommended);
  EXPECT_EQ(m.recommended_rank, 3u);
}

TEST(CatalogParser, OptionalKeysAbsentOrNull) {
  const std::string minimal =
      R"({"id":"o/r","name":"N","description":"D","languages":[],)"
      R"("capabilities":{"streaming":false,"translate":false,"lang_detect":false},"files":[]})";
  const std::string with_nulls = replaced(
      minimal, R"("files":[])",
      R"("files":[{"filename":"f","quant":"Q8_0","size_bytes":null,"sha256":null}],"revision":null,)"
      R"("architecture":null,"speed_score":null,"accuracy_score":null,"default_quant":null,"recommended_rank":null)");
  for (const std::string& model : {minimal, with_nulls}) {
    const ModelCatalog catalog = parse_catalog_text(R"({"models":[)" + model + "]}");
    ASSERT_EQ(catalog.models.size(), 1u);
    const CatalogModel& m = catalog.models[0];
    EXPECT_TRUE(catalog.mirrors.empty());
    EXPECT_FALSE(m.revision);
    EXPECT_FALSE(m.architecture);
    EXPECT_FALSE(m.speed_score);
    EXPECT_FALSE(m.accuracy_score);
    EXPECT_FALSE(m.default_quant);
    EXPECT_FALSE(m.recommended);
    EXPECT_FALSE(m.recommended_rank);
    for (const QuantFile& file : m.files) {
      EXPECT_FALSE(file.size_bytes);
      EXPECT_FALSE(file.sha256);
    }
  }
}

TEST(CatalogParser, AcceptsWhatItDoesNotRead) {
  const std::string model =
      replaced(kModel, R"("slug":"repo")", R"("slug":"repo","slug":"again","family":{"x":[1]})");
  const std::string cases[] = {
      catalog_of(model),
      replaced(catalog_of(kModel), R"("catalog_version":2)", R"("catalog_version":3)"),
      replaced(catalog_of(kModel), R"("catalog_version":2,)", ""),
      replaced(catalog_of(kModel), R"("catalog_version":2)",
               R"("catalog_version":2,"catalog_version":"x","extra":null)"),
      "  \n" + catalog_of(kModel) + "\n\t ",
  };
  for (const std::string& text : cases) EXPECT_EQ(parse_catalog_text(text).models.size(), 1u) << text;
}

TEST(CatalogParser, ErrorsNameTheKeyOrTheExpectedType) {
  const std::string catalog = catalog_of(kModel);
  const std::pair<std::string, std::string> cases[] = {
      {R"({"catalog_version":2,"mirrors":[]})", "missing field `models`"},
      {replaced(catalog, R"("lang_detect":true,)", ""), "missing field `lang_detect`"},
      {replaced(catalog, R"("id":"org/repo",)", ""), "missing field `id`"},
      {replaced(catalog, R"("quant":"Q4_K_M",)", ""), "missing field `quant`"},
      {replaced(catalog, R"("name":"Repo")", R"("name":"Repo","name":"Again")"), "duplicate field `name`"},
      {replaced(catalog, R"("quant":"Q4_K_M")", R"("quant":"Q4_K_M","quant":"Q8_0")"),
       "duplicate field `quant`"},
      {replaced(catalog, R"("mirrors":)", R"("models":[],"mirrors":)"), "duplicate field `models`"},
      {replaced(catalog, R"("recommended":true)", R"("recommended":"yes")"),
       R"(invalid type: string "yes", expected a boolean)"},
      {replaced(catalog, R"("recommended":true)", R"("recommended":null)"),
       "invalid type: null, expected a boolean"},
      {replaced(catalog, R"("name":"Repo")", R"("name":null)"), "invalid type: null, expected a string"},
      {replaced(catalog, R"("languages":["en","de"])", R"("languages":"en")"),
       R"(invalid type: string "en", expected a sequence)"},
      {replaced(catalog, R"("speed_score":79)", R"("speed_score":"fast")"),
       R"(invalid type: string "fast", expected f32)"},
      {replaced(catalog, R"("recommended_rank":3)", R"("recommended_rank":-1)"),
       "invalid value: integer `-1`, expected u32"},
      {replaced(catalog, R"("recommended_rank":3)", R"("recommended_rank":1.5)"),
       "invalid type: floating point `1.5`, expected u32"},
      {replaced(catalog, R"("size_bytes":1048576)", R"("size_bytes":-4)"),
       "invalid value: integer `-4`, expected u64"},
      {replaced(catalog, R"("capabilities":{)", R"("capabilities":7,"x":{)"),
       "invalid type: integer `7`, expected struct CatalogCaps"},
      {replaced(catalog, R"("mirrors":["https://m.example/"])", R"("mirrors":null)"),
       "invalid type: null, expected a sequence"},
      {catalog + "x", "trailing characters"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_catalog_text(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const core::json::Error& error) {
      EXPECT_EQ(error.message(), message) << text;
    }
  }
}

TEST(CatalogParser, DefaultFile) {
  CatalogModel model;
  EXPECT_EQ(default_file(model), nullptr);
  model.files = {
      {"a-Q4.gguf", "Q4", 1, {}}, {"a-Q8.gguf", "Q8_0", 1, {}}, {"bundle/a-Q8.gguf", "Q8_0", 1, {}}};
  EXPECT_EQ(default_file(model), &model.files[0]);  // no default_quant
  model.default_quant = "Q8_0";
  EXPECT_EQ(default_file(model), &model.files[1]);  // the first of a repeated quant
  model.default_quant = "q8_0";
  EXPECT_EQ(default_file(model), &model.files[0]);  // byte-exact match only
}

}  // namespace
}  // namespace quorvel::catalog
