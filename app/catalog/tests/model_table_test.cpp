#include "catalog/model_table.h"

#include <gtest/gtest.h>

#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::catalog {
namespace {

ModelInfo record(std::string id, std::string name, bool recommended = false, float accuracy = 0) {
  ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.is_recommended = recommended;
  m.accuracy_score = accuracy;
  m.supported_languages = {"en", "de"};
  m.supports_language_selection = true;
  return m;
}

TEST(ModelTable, DefaultOrderUsesTheEmbeddedRanks) {
  ModelTable table;
  table.insert(record("kestrin-computer/moonshine-tiny-gguf/moonshine-tiny-Q8_0.gguf", "A", true, 1.0f));
  table.insert(record("kestrin-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf", "Z"));
  EXPECT_EQ(table.get_available_models().front().name, "Z");
}

std::vector<std::string> ids(const std::vector<ModelInfo>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

TEST(ModelTable, ListIsSortedCopies) {
  const CatalogRanks ranks = {{"featured", 2}};
  ModelTable table(ranks);
  EXPECT_TRUE(table.get_available_models().empty());
  EXPECT_EQ(core::json::write(models_to_json(table.get_available_models())), "[]");

  EXPECT_TRUE(table.insert(record("plain", "Alpha")));
  EXPECT_TRUE(table.insert(record("featured", "Zeta")));
  EXPECT_TRUE(table.insert(record("good", "Beta", true, 0.9f)));
  EXPECT_TRUE(table.insert(record("better", "Gamma", true, 0.95f)));
  EXPECT_FALSE(table.insert(record("plain", "Replaced")));
  EXPECT_EQ(ids(table.get_available_models()),
            (std::vector<std::string>{"featured", "better", "good", "plain"}));

  auto copy = table.get_available_models();
  copy[0].name = "changed";
  EXPECT_EQ(table.get_model_info("featured")->name, "Zeta");
}

TEST(ModelTable, LookupByExactId) {
  const CatalogRanks no_ranks;
  ModelTable table(no_ranks);
  table.insert(record("org/repo/file.gguf", "A"));
  EXPECT_EQ(table.get_model_info("org/repo/file.gguf")->name, "A");
  EXPECT_FALSE(table.get_model_info("org/repo/FILE.gguf"));
  EXPECT_EQ(core::json::write(to_json(table.get_model_info("unknown"))), "null");
}

TEST(ModelTable, UpdateCapabilities) {
  const CatalogRanks no_ranks;
  ModelTable table(no_ranks);
  table.insert(record("m", "M"));
  const ModelInfo before = *table.get_model_info("m");

  table.update_model_capabilities("m", true, true, true, {});
  ModelInfo expected = before;
  expected.supports_streaming = expected.supports_translation = expected.supports_language_detection = true;
  EXPECT_EQ(*table.get_model_info("m"), expected);

  table.update_model_capabilities("m", false, true, false, {"zh-Hans"});
  expected.supports_streaming = expected.supports_language_detection = false;
  expected.supported_languages = {"zh"};
  expected.supports_language_selection = false;
  EXPECT_EQ(*table.get_model_info("m"), expected);

  table.update_model_capabilities("m", false, false, false, {"en", "zh-Hant", "fr"});
  EXPECT_EQ(table.get_model_info("m")->supported_languages, (std::vector<std::string>{"en", "zh", "fr"}));
  EXPECT_TRUE(table.get_model_info("m")->supports_language_selection);

  table.update_model_capabilities("absent", true, true, true, {"en"});
  EXPECT_FALSE(table.get_model_info("absent"));
  EXPECT_EQ(table.get_available_models().size(), 1u);
}

}  // namespace
}  // namespace quorvel::catalog
