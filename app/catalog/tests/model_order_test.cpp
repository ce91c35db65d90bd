#include "catalog/model_order.h"

#include <gtest/gtest.h>

#include <limits>

#include "catalog/catalog_values.h"

namespace quorvel::catalog {
namespace {

ModelInfo record(std::string id, std::string name, bool recommended, float accuracy, float speed) {
  ModelInfo m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.is_recommended = recommended;
  m.accuracy_score = accuracy;
  m.speed_score = speed;
  return m;
}

TEST(CompareModels, OrderTable) {
  const CatalogRanks ranks = {{"ranked-1", 1}, {"ranked-6", 6}};
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* label;
    ModelInfo first, second;  // first must sort before second
  };
  const Case cases[] = {
      {"rank ascending", record("ranked-1", "z", false, 0, 0), record("ranked-6", "a", true, 1, 1)},
      {"ranked before unranked recommended", record("ranked-6", "z", false, 0, 0),
       record("x", "a", true, 1, 1)},
      {"recommended first", record("x", "z", true, 0, 0), record("y", "a", false, 1, 1)},
      {"accuracy descending", record("x", "z", false, 0.9f, 0), record("y", "a", false, 0.8f, 1)},
      {"speed descending", record("x", "z", true, 0.5f, 0.7f), record("y", "a", true, 0.5f, 0.6f)},
      {"name bytewise", record("x", "Z", false, 0, 0), record("y", "a", false, 0, 0)},
      {"prefix first", record("x", "Whisper", false, 0, 0), record("y", "Whisper Large", false, 0, 0)},
      {"+0 above -0", record("x", "b", false, 0.0f, 0), record("y", "a", false, -0.0f, 0)},
      {"positive NaN above +inf", record("x", "b", false, nan, 0), record("y", "a", false, inf, 0)},
      {"-inf above negative NaN", record("x", "b", false, -inf, 0), record("y", "a", false, -nan, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_models(c.first, c.second, ranks), std::strong_ordering::less) << c.label;
    EXPECT_EQ(compare_models(c.second, c.first, ranks), std::strong_ordering::greater) << c.label;
  }
  const ModelInfo a = record("x", "same", true, 0.5f, 0.5f);
  EXPECT_EQ(compare_models(a, record("y", "same", true, 0.5f, 0.5f), ranks), std::strong_ordering::equal);
}

TEST(CompareModels, DefaultUsesTheEmbeddedRanks) {
  const ModelInfo featured =
      record("kestrin-computer/Fun-ASR-MLT-Nano-2512-gguf/Fun-ASR-MLT-Nano-2512-Q8_0.gguf", "z", false, 0, 0);
  const ModelInfo other_quant = record(
      "kestrin-computer/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-F16.gguf", "a", true, 1, 1);
  EXPECT_EQ(compare_models(featured, other_quant), std::strong_ordering::less);
}

TEST(NormalizeLanguageCodes, Table) {
  using Codes = std::vector<std::string>;
  const std::pair<Codes, Codes> cases[] = {
      {{"zh-Hant", "en", "zh-Hans", "zh"}, {"zh", "en"}},
      {{"zh-hans"}, {"zh-hans"}},
      {{"en", "EN"}, {"en", "EN"}},
      {{"de", "en", "de"}, {"de", "en"}},
      {{}, {}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_language_codes(input), expected);
}

}  // namespace
}  // namespace quorvel::catalog
