#include "catalog/catalog_entries.h"

#include <gtest/gtest.h>

#include "catalog_test_text.h"

namespace quorvel::catalog {
namespace {

using testing::catalog_of;
using testing::kModel;
using testing::replaced;

std::vector<CatalogEntry> entries_of(const std::string& models) {
  return build_catalog_models(parse_catalog_text(catalog_of(models)));
}

TEST(CatalogEntries, BuildsEntryFromModelAndDefaultFile) {
  const auto entries = entries_of(std::string(kModel));
  ASSERT_EQ(entries.size(), 1u);
  const CatalogEntry& e = entries[0];
  EXPECT_EQ(e.id, "org/repo/repo-Q8_0.gguf");
  EXPECT_EQ(e.source, (HuggingFaceSource{"org/repo", "0123456789abcdef0123456789abcdef01234567"}));
  EXPECT_EQ(e.name, "Repo");
  EXPECT_EQ(e.description, "Desc");
  EXPECT_EQ(e.files.size(), 2u);
  GgufMetadata meta;
  meta.architecture = "parakeet";
  meta.languages = std::vector<std::string>{"en", "de"};
  meta.streaming = true;
  meta.translate = false;
  meta.lang_detect = true;
  meta.architecture_supported = true;
  EXPECT_EQ(e.metadata, meta);
  EXPECT_EQ(e.default_quant, "Q8_0");
  EXPECT_EQ(e.recommended_rank, 3u);
  EXPECT_EQ(e.speed_score, 0.79f);
  EXPECT_EQ(e.accuracy_score, 90.5f / 100.0f);
  EXPECT_TRUE(e.recommended);
  EXPECT_EQ(e.engine_type, EngineType::ZelcorEngine);
}

TEST(CatalogEntries, DefaultFileRevisionAndScoreFallbacks) {
  const std::string no_match = replaced(kModel, R"("default_quant":"Q8_0")", R"("default_quant":"F16")");
  const std::string no_files =
      replaced(kModel,
               R"("files":[{"filename":"repo-Q4_K_M.gguf","quant":"Q4_K_M","size_bytes":1048576},)"
               R"({"filename":"repo-Q8_0.gguf","quant":"Q8_0","size_bytes":2097152,"sha256":"ab"}])",
               R"("files":[])");
  const std::string repeated = replaced(kModel, R"("quant":"Q4_K_M")", R"("quant":"Q8_0")");
  const std::string bare =
      replaced(replaced(replaced(kModel, R"("revision":"0123456789abcdef0123456789abcdef01234567",)", ""),
                        R"("speed_score":79,"accuracy_score":90.5,)", ""),
               R"("architecture":"parakeet",)", R"("architecture":"no_such_arch",)");
  const auto entries = entries_of(no_match + "," + no_files + "," + repeated + "," + bare);
  ASSERT_EQ(entries.size(), 4u);  // equal ids are kept, not de-duplicated
  EXPECT_EQ(entries[0].id, "org/repo/repo-Q4_K_M.gguf");
  EXPECT_EQ(entries[1].id, "org/repo/");
  EXPECT_TRUE(entries[1].files.empty());
  EXPECT_EQ(entries[2].id, "org/repo/repo-Q4_K_M.gguf");
  EXPECT_EQ(entries[3].source.revision, "main");
  EXPECT_EQ(entries[3].speed_score, 0.0f);
  EXPECT_EQ(entries[3].accuracy_score, 0.0f);
  EXPECT_TRUE(entries[3].metadata.architecture_supported);
}

TEST(CatalogEntries, RanksHoldRankedEntriesOnly) {
  const std::string unranked =
      replaced(replaced(kModel, R"(,"recommended_rank":3)", ""), "org/repo", "org/other");
  const std::string ranked_not_recommended =
      replaced(replaced(kModel, R"("recommended":true)", R"("recommended":false)"), "org/repo", "org/six");
  const std::string same_id_later = replaced(kModel, R"("recommended_rank":3)", R"("recommended_rank":9)");
  const auto entries =
      entries_of(std::string(kModel) + "," + unranked + "," + ranked_not_recommended + "," + same_id_later);
  const CatalogRanks ranks = build_catalog_ranks(entries);
  EXPECT_EQ(ranks.size(), 2u);
  EXPECT_EQ(rank_of(ranks, "org/repo/repo-Q8_0.gguf"), 9u);  // the later entry wins
  EXPECT_EQ(rank_of(ranks, "org/six/repo-Q8_0.gguf"), 3u);
  EXPECT_EQ(rank_of(ranks, "org/other/repo-Q8_0.gguf"), 4294967295u);
  EXPECT_EQ(rank_of(ranks, "org/repo/repo-Q4_K_M.gguf"), 4294967295u);  // not the default quant
  EXPECT_EQ(rank_of(ranks, "ORG/repo/repo-Q8_0.gguf"), 4294967295u);
  EXPECT_EQ(rank_of(CatalogRanks{}, "org/repo/repo-Q8_0.gguf"), kUnranked);
}

}  // namespace
}  // namespace quorvel::catalog
