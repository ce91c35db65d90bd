#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "catalog/catalog_values.h"

namespace quorvel::catalog {
namespace {

const char* const kRepositories[] = {
    "parakeet-unified-en-0.6b-gguf",
    "nemotron-3.5-asr-streaming-0.6b-gguf",
    "canary-180m-flash-gguf",
    "cohere-transcribe-03-2026-gguf",
    "whisper-medium-gguf",
    "Voxtral-Mini-4B-Realtime-2602-gguf",
    "parakeet-tdt-0.6b-v3-gguf",
    "parakeet-tdt-0.6b-v2-gguf",
    "Qwen3-ASR-0.6B-gguf",
    "Fun-ASR-MLT-Nano-2512-gguf",
    "canary-1b-flash-gguf",
    "canary-1b-v2-gguf",
    "canary-qwen-2.5b-gguf",
    "cohere-transcribe-arabic-07-2026-gguf",
    "Fun-ASR-Nano-2512-gguf",
    "gigaam-v3-ctc-gguf",
    "gigaam-v3-e2e-ctc-gguf",
    "gigaam-v3-rnnt-gguf",
    "gigaam-v3-e2e-rnnt-gguf",
    "granite-speech-4.1-2b-nar-gguf",
    "granite-4.0-1b-speech-gguf",
    "granite-speech-4.1-2b-gguf",
    "granite-speech-4.1-2b-plus-gguf",
    "medasr-gguf",
    "moonshine-streaming-tiny-gguf",
    "moonshine-tiny-gguf",
    "moonshine-tiny-ar-gguf",
    "moonshine-tiny-ja-gguf",
    "moonshine-tiny-ko-gguf",
    "moonshine-tiny-uk-gguf",
    "moonshine-tiny-vi-gguf",
    "moonshine-tiny-zh-gguf",
    "moonshine-base-gguf",
    "moonshine-base-ar-gguf",
    "moonshine-base-ja-gguf",
    "moonshine-base-ko-gguf",
    "moonshine-base-uk-gguf",
    "moonshine-base-vi-gguf",
    "moonshine-base-zh-gguf",
    "moonshine-streaming-small-gguf",
    "moonshine-streaming-medium-gguf",
    "moss-transcribe-diarize-gguf",
    "nemotron-speech-streaming-en-0.6b-gguf",
    "parakeet-tdt_ctc-110m-gguf",
    "multitalker-parakeet-streaming-0.6b-v1-gguf",
    "parakeet-ctc-0.6b-gguf",
    "parakeet-rnnt-0.6b-gguf",
    "parakeet-ctc-1.1b-gguf",
    "parakeet-primeline-gguf",
    "parakeet-tdt-1.1b-gguf",
    "parakeet-rnnt-1.1b-gguf",
    "parakeet-tdt_ctc-1.1b-gguf",
    "Qwen3-ASR-1.7B-gguf",
    "SenseVoiceSmall-gguf",
    "Voxtral-Mini-3B-2507-gguf",
    "Voxtral-Small-24B-2507-gguf",
    "whisper-tiny-gguf",
    "whisper-tiny.en-gguf",
    "whisper-base-gguf",
    "whisper-base.en-gguf",
    "whisper-small.en-gguf",
    "whisper-small-gguf",
    "whisper-medium.en-gguf",
    "whisper-large-v3-turbo-gguf",
    "Breeze-ASR-25-gguf",
    "whisper-large-gguf",
    "whisper-large-v2-gguf",
    "whisper-large-v3-gguf",
};

const CatalogModel& model_named(const std::string& repository) {
  for (const CatalogModel& m : model_catalog().models) {
    if (m.id == "kestrin-computer/" + repository) return m;
  }
  throw std::logic_error("no model " + repository);
}

// Moonshine models carry three files, the two large v3 Whisper models five, the multitalker
// model twelve (each quantisation also under "bundle/") and the others six.
std::size_t expected_file_count(const CatalogModel& m) {
  if (m.architecture->starts_with("moonshine")) return 3;
  if (m.id.ends_with("/whisper-large-v3-turbo-gguf") || m.id.ends_with("/whisper-large-v3-gguf")) return 5;
  if (m.id.ends_with("/multitalker-parakeet-streaming-0.6b-v1-gguf")) return 12;
  return 6;
}

TEST(EmbeddedCatalog, ListsTheModelsInOrder) {
  const auto& models = model_catalog().models;
  ASSERT_EQ(models.size(), std::size(kRepositories));
  for (std::size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(models[i].id, std::string("kestrin-computer/") + kRepositories[i]) << i;
  }
  EXPECT_EQ(catalog_entries().size(), 68u);
}

TEST(EmbeddedCatalog, ShapeOfArchitecturesAndFiles) {
  std::map<std::string, int> architectures;
  std::size_t files = 0;
  std::set<std::string> ids;
  for (const CatalogModel& m : model_catalog().models) {
    ASSERT_TRUE(m.architecture) << m.id;
    ++architectures[*m.architecture];
    files += m.files.size();
    const std::string stem = m.id.substr(m.id.find('/') + 1, m.id.size() - m.id.find('/') - 1 - 5);
    for (const QuantFile& f : m.files) {
      const std::string leaf = f.filename.substr(f.filename.rfind('/') + 1);
      EXPECT_EQ(leaf, stem + "-" + f.quant + ".gguf") << m.id;
      // No digest or size is claimed that was not taken from the published file.
      EXPECT_FALSE(f.sha256) << f.filename;
      EXPECT_FALSE(f.size_bytes) << f.filename;
    }
    EXPECT_EQ(m.files.size(), expected_file_count(m)) << m.id;
    EXPECT_NE(default_file(m), nullptr);
    EXPECT_FALSE(m.revision) << "no revision is known";
  }
  for (const CatalogEntry& e : catalog_entries()) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
  EXPECT_EQ(files, 361u);
  const std::map<std::string, int> expected = {
      {"parakeet", 14},
      {"moonshine", 14},
      {"whisper", 13},
      {"gigaam", 4},
      {"canary", 3},
      {"granite_speech", 3},
      {"moonshine_streaming", 3},
      {"cohere_asr", 2},
      {"qwen3_asr", 2},
      {"funasr_nano", 2},
      {"voxtral", 2},
      {"voxtral_realtime", 1},
      {"canary_qwen", 1},
      {"granite_speech_nar", 1},
      {"medasr", 1},
      {"moss", 1},
      {"sensevoice", 1},
  };
  EXPECT_EQ(architectures, expected);
}

TEST(EmbeddedCatalog, TellingRows) {
  struct Row {
    const char* repository;
    const char* name;
    const char* architecture;
    const char* default_quant;
    std::optional<float> speed, accuracy;
    bool recommended;
    std::optional<std::uint32_t> rank;
    CatalogCaps caps;
  };
  const Row rows[] = {
      {"parakeet-unified-en-0.6b-gguf",
       "Parakeet Unified EN 0.6B",
       "parakeet",
       "Q8_0",
       79,
       90,
       true,
       1,
       {true, false, false}},
      {"nemotron-3.5-asr-streaming-0.6b-gguf",
       "Nemotron Streaming 3.5",
       "parakeet",
       "Q8_0",
       84,
       82,
       true,
       2,
       {true, false, true}},
      {"canary-180m-flash-gguf",
       "Canary 180M Flash",
       "canary",
       "Q8_0",
       98,
       88,
       true,
       3,
       {false, true, false}},
      {"cohere-transcribe-03-2026-gguf",
       "Cohere Transcribe",
       "cohere_asr",
       "Q5_K_M",
       63,
       92,
       true,
       4,
       {false, false, false}},
      {"whisper-medium-gguf", "Whisper Medium", "whisper", "Q8_0", 42, 84, true, 5, {false, true, true}},
      {"Voxtral-Mini-4B-Realtime-2602-gguf",
       "Voxtral Mini 4B Realtime",
       "voxtral_realtime",
       "Q5_K_M",
       11,
       87,
       false,
       6,
       {true, false, true}},
      {"parakeet-tdt-0.6b-v3-gguf",
       "Parakeet TDT 0.6B v3",
       "parakeet",
       "Q8_0",
       79,
       88,
       false,
       7,
       {false, false, true}},
      {"parakeet-tdt-0.6b-v2-gguf",
       "Parakeet TDT 0.6B v2",
       "parakeet",
       "Q8_0",
       85,
       89,
       false,
       8,
       {false, false, false}},
      {"Qwen3-ASR-0.6B-gguf", "Qwen3-ASR 0.6B", "qwen3_asr", "Q8_0", 63, 87, false, 9, {false, false, true}},
      {"Fun-ASR-MLT-Nano-2512-gguf",
       "Fun-ASR Nano Multilingual",
       "funasr_nano",
       "Q8_0",
       68,
       89,
       false,
       10,
       {false, false, false}},
      {"moonshine-tiny-gguf",
       "Moonshine Tiny",
       "moonshine",
       "Q8_0",
       100,
       74,
       false,
       std::nullopt,
       {false, false, false}},
      {"multitalker-parakeet-streaming-0.6b-v1-gguf",
       "Multitalker Parakeet Streaming EN",
       "parakeet",
       "Q8_0",
       96,
       86,
       false,
       std::nullopt,
       {true, false, false}},
      {"whisper-large-v3-turbo-gguf",
       "Whisper Large v3 Turbo",
       "whisper",
       "Q8_0",
       35,
       88,
       false,
       std::nullopt,
       {false, false, true}},
  };
  for (const Row& row : rows) {
    const CatalogModel& m = model_named(row.repository);
    EXPECT_EQ(m.name, row.name);
    EXPECT_EQ(m.architecture, row.architecture);
    EXPECT_EQ(m.default_quant, row.default_quant);
    EXPECT_EQ(m.speed_score, row.speed) << row.repository;
    EXPECT_EQ(m.accuracy_score, row.accuracy) << row.repository;
    EXPECT_EQ(m.recommended, row.recommended) << row.repository;
    EXPECT_EQ(m.recommended_rank, row.rank) << row.repository;
    EXPECT_EQ(m.capabilities, row.caps) << row.repository;
  }
  EXPECT_EQ(model_named("parakeet-unified-en-0.6b-gguf").languages.size(), 1u);
  EXPECT_EQ(model_named("canary-180m-flash-gguf").languages.size(), 4u);
  EXPECT_EQ(model_named("whisper-medium-gguf").languages.size(), 99u);
  EXPECT_EQ(model_named("parakeet-tdt-0.6b-v3-gguf").languages.size(), 25u);
  EXPECT_EQ(model_named("whisper-large-v3-turbo-gguf").languages.size(), 100u);

  const char* const descriptions[] = {
      "Fast, accurate live English transcription", "Live multilingual transcription across 28 languages",
      "Tiny and instant, runs well on any hardware", "Highest accuracy, 14 languages, slower",
      "Broadest language, but may run a bit slow"};
  int recommended = 0;
  for (const CatalogModel& m : model_catalog().models) {
    if (!m.recommended) continue;
    ASSERT_LT(recommended, 5);
    EXPECT_EQ(m.description, descriptions[recommended++]);
  }
  EXPECT_EQ(recommended, 5);
}

TEST(EmbeddedCatalog, MultitalkerFilesAndDefault) {
  const CatalogModel& m = model_named("multitalker-parakeet-streaming-0.6b-v1-gguf");
  const char* const order[] = {"Q4_K_M",        "Q5_K_M",     "Q6_K",        "bundle/Q4_K_M",
                               "bundle/Q5_K_M", "Q8_0",       "bundle/Q6_K", "bundle/Q8_0",
                               "F16",           "bundle/F16", "F32",         "bundle/F32"};
  ASSERT_EQ(m.files.size(), std::size(order));
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const std::string label = order[i];
    const bool bundled = label.starts_with("bundle/");
    EXPECT_EQ(m.files[i].quant, bundled ? label.substr(7) : label);
    EXPECT_EQ(m.files[i].filename.starts_with("bundle/"), bundled);
  }
  EXPECT_EQ(default_file(m)->filename, "multitalker-parakeet-streaming-0.6b-v1-Q8_0.gguf");
}

TEST(EmbeddedCatalog, RanksOfTheFeaturedModels) {
  EXPECT_EQ(catalog_ranks().size(), 10u);
  EXPECT_EQ(catalog_rank("kestrin-computer/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf"),
            1u);
  EXPECT_EQ(
      catalog_rank("kestrin-computer/cohere-transcribe-03-2026-gguf/cohere-transcribe-03-2026-Q5_K_M.gguf"),
      4u);
  EXPECT_EQ(catalog_rank("kestrin-computer/Fun-ASR-MLT-Nano-2512-gguf/Fun-ASR-MLT-Nano-2512-Q8_0.gguf"), 10u);
  EXPECT_EQ(catalog_rank("kestrin-computer/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-F16.gguf"),
            4294967295u);
  EXPECT_EQ(catalog_rank("kestrin-computer/moonshine-tiny-gguf/moonshine-tiny-Q8_0.gguf"), 4294967295u);
  EXPECT_EQ(parse_model_catalog().models.size(), 68u);
}

TEST(CatalogValues, BuildsOnceForConcurrentFirstReaders) {
  const std::string text = R"({"models":[{"id":"o/r","name":"N","description":"D","languages":[],)"
                           R"("capabilities":{"streaming":false,"translate":false,"lang_detect":false},)"
                           R"("files":[{"filename":"f.gguf","quant":"Q8_0"}],"recommended_rank":2}]})";
  const CatalogValues values(text);
  std::vector<const CatalogRanks*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &values.ranks(); });
  for (auto& t : threads) t.join();
  for (const auto* ranks : seen) EXPECT_EQ(ranks, seen[0]);
  EXPECT_EQ(rank_of(values.ranks(), "o/r/f.gguf"), 2u);
}

TEST(CatalogValuesDeathTest, BrokenCatalogStopsAtFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CatalogValues broken(R"({"models":[{"id":"o/r"}]})");
  EXPECT_DEATH(
      broken.entries(),
      "bundled catalog\\.json is valid JSON matching the catalog schema: missing field `name` at line 1");
  const CatalogValues not_json("{");
  EXPECT_DEATH(not_json.ranks(), "bundled catalog\\.json is valid JSON matching the catalog schema: ");
}

}  // namespace
}  // namespace quorvel::catalog
