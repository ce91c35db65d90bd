#include "catalog/model_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_value.h"
#include "core/json_write.h"

namespace quorvel::catalog {
namespace {

namespace json = core::json;

ModelInfo catalog_record() {
  ModelInfo m;
  m.id = "kestrin-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf";
  m.name = "Canary 180M Flash";
  m.description = "Tiny and instant, runs well on any hardware";
  m.filename = "canary-180m-flash-Q8_0.gguf";
  m.source = HuggingFaceSource{"kestrin-computer/canary-180m-flash-gguf", "main"};
  m.size_mb = 190;
  m.partial_size = 12345;
  m.accuracy_score = 90.0f / 100.0f;
  m.speed_score = 98.0f / 100.0f;
  m.supports_translation = true;
  m.is_recommended = true;
  m.supported_languages = {"en", "de", "es", "fr"};
  m.supports_language_selection = true;
  return m;
}

TEST(ModelInfoJson, GoldenCatalogRecord) {
  EXPECT_EQ(
      json::write(to_json(catalog_record())),
      R"({"id":"kestrin-computer/canary-180m-flash-gguf/canary-180m-flash-Q8_0.gguf",)"
      R"("name":"Canary 180M Flash","description":"Tiny and instant, runs well on any hardware",)"
      R"("filename":"canary-180m-flash-Q8_0.gguf",)"
      R"("source":{"HuggingFace":{"repo_id":"kestrin-computer/canary-180m-flash-gguf","revision":"main"}},)"
      R"("size_mb":190,"is_downloaded":false,"is_downloading":false,"partial_size":12345,)"
      R"("is_directory":false,"engine_type":"ZelcorEngine","accuracy_score":0.9,"speed_score":0.98,)"
      R"("supports_translation":true,"is_recommended":true,"supported_languages":["en","de","es","fr"],)"
      R"("supports_language_selection":true,"is_custom":false,"supports_streaming":false,)"
      R"("supports_language_detection":false})");
}

TEST(ModelInfoJson, SourcesEnginesAndNonFiniteScores) {
  EXPECT_EQ(json::write(to_json(ModelSource{LocalSource{}})), R"("Local")");
  EXPECT_EQ(json::write(to_json(ModelSource{UrlSource{"https://h/m.bin", std::nullopt}})),
            R"({"Url":{"url":"https://h/m.bin","sha256":null}})");
  EXPECT_EQ(json::write(to_json(ModelSource{UrlSource{"https://h/m.bin", "ab12"}})),
            R"({"Url":{"url":"https://h/m.bin","sha256":"ab12"}})");

  const std::pair<EngineType, const char*> engines[] = {
      {EngineType::ZelcorEngine, "ZelcorEngine"},
      {EngineType::Parakeet, "Parakeet"},
      {EngineType::Moonshine, "Moonshine"},
      {EngineType::MoonshineStreaming, "MoonshineStreaming"},
      {EngineType::SenseVoice, "SenseVoice"},
      {EngineType::GigaAM, "GigaAM"},
      {EngineType::Canary, "Canary"},
      {EngineType::Cohere, "Cohere"},
  };
  for (const auto& [type, name] : engines) EXPECT_EQ(engine_type_name(type), name);

  ModelInfo m = catalog_record();
  m.accuracy_score = std::numeric_limits<float>::quiet_NaN();
  m.speed_score = std::numeric_limits<float>::infinity();
  m.engine_type = EngineType::MoonshineStreaming;
  const json::Json doc = to_json(m);
  EXPECT_TRUE(doc["accuracy_score"].is_null());
  EXPECT_TRUE(doc["speed_score"].is_null());
  EXPECT_EQ(doc["engine_type"], "MoonshineStreaming");
  EXPECT_EQ(doc.size(), 20u);
}

TEST(ModelInfoJson, CommandResults) {
  EXPECT_EQ(json::write(models_to_json({})), "[]");
  EXPECT_EQ(json::write(to_json(std::optional<ModelInfo>())), "null");
  const json::Json list = models_to_json({catalog_record(), ModelInfo{}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "Canary 180M Flash");
  EXPECT_EQ(list[1]["source"], "Local");
}

}  // namespace
}  // namespace quorvel::catalog
