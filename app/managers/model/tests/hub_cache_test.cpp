#include "managers/model/hub_cache.h"

#include "catalog/catalog_values.h"
#include "managers/model/catalog_model_info.h"
#include "model_fixture.h"

namespace quorvel::managers::testing {
namespace {

const std::string kMainCommit = "fedcba9876543210fedcba9876543210fedcba98";

using HubCacheTest = ModelFixture;

TEST_F(HubCacheTest, FolderNameReplacesEverySlash) {
  EXPECT_EQ(hub_repo_folder_name("kestrin-computer/whisper-medium-gguf"),
            "models--kestrin-computer--whisper-medium-gguf");
}

TEST_F(HubCacheTest, PinnedRevisionWithoutRefFallsBackToMain) {
  const fs::path file = add_hub_file(hub_root(), "org/name", "main", kMainCommit, "m.gguf");
  EXPECT_EQ(find_in_hub_cache(hub_, "org/name", kCommit, "m.gguf"), file);
}

TEST_F(HubCacheTest, MainWithoutMainRefFindsNothing) {
  add_hub_file(hub_root(), "org/name", "release", kCommit, "m.gguf");
  EXPECT_EQ(find_in_hub_cache(hub_, "org/name", "main", "m.gguf"), std::nullopt);
}

TEST_F(HubCacheTest, DanglingLinkMovesOnToTheNextRoot) {
  hub_.portable_folder = root_ / "portable";
  hub_.startup_hf_home = (root_ / "ordinary").string();
  const fs::path dangling = add_hub_file(hub_root(), "org/name", "main", kCommit, "m.gguf");
  fs::remove(fs::read_symlink(dangling));
  const fs::path second = add_hub_file(root_ / "ordinary" / "hub", "org/name", "main", kCommit, "m.gguf");
  EXPECT_EQ(find_in_hub_cache(hub_, "org/name", "main", "m.gguf"), second);
}

TEST_F(HubCacheTest, RefTextIsTrimmedAndMustBeOneHexComponent) {
  const struct {
    std::string ref_text;
    bool found;
  } cases[] = {
      {kCommit, true},
      {kCommit + "\n", true},  // as the hub client writes it
      {"  " + kCommit + "\r\n", true},
      {"../../../outside", false},
      {kCommit + "/../" + kCommit, false},
      {"", false},
      {"main branch", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(hub_root());
    add_hub_file(hub_root(), "org/name", "main", kCommit, "m.gguf");
    write_file(hub_root() / "models--org--name" / "refs" / "main", c.ref_text);
    EXPECT_EQ(find_in_hub_cache(hub_, "org/name", "main", "m.gguf").has_value(), c.found) << c.ref_text;
  }
}

TEST_F(HubCacheTest, OutsidePathPartsThatLeaveTheCacheAreRejected) {
  add_hub_file(hub_root(), "org/name", "main", kCommit, "m.gguf");
  write_file(hub_root() / "models--org--name" / "snapshots" / "secret.gguf", "x");
  EXPECT_EQ(find_in_hub_cache(hub_, "org/name", "main", "../secret.gguf"), std::nullopt);
  EXPECT_EQ(find_in_hub_cache(hub_, "org/name", "main", "/etc/passwd"), std::nullopt);
  EXPECT_EQ(find_in_hub_cache(hub_, "../name", "main", "m.gguf"), std::nullopt);
  EXPECT_EQ(find_in_hub_cache(hub_, "org/name", "../../models--org--name/refs/main", "m.gguf"),
            find_in_hub_cache(hub_, "org/name", "main", "m.gguf"));  // an unsafe revision falls back to main
  EXPECT_TRUE(is_safe_cache_path_part("sub/dir/file.gguf"));
  EXPECT_FALSE(is_safe_cache_path_part("sub//file.gguf"));
}

TEST_F(HubCacheTest, RootsFollowHfHomeAndPortableMode) {
  EXPECT_EQ(hub_cache_roots(hub_), std::vector<fs::path>{hub_root()});

  env_.erase("HF_HOME");
  const fs::path home_root = root_ / "home" / ".cache" / "huggingface" / "hub";
  EXPECT_EQ(hub_cache_roots(hub_), std::vector<fs::path>{home_root});

  // Portable: HF_HOME points into the portable folder; the start-up value was unset.
  hub_.portable_folder = root_ / "portable";
  env_["HF_HOME"] = (root_ / "portable" / "huggingface").string();
  EXPECT_EQ(hub_cache_roots(hub_),
            (std::vector<fs::path>{root_ / "portable" / "huggingface" / "hub", home_root}));

  env_["HF_HOME"] = (root_ / "home" / ".cache" / "huggingface").string();
  EXPECT_EQ(hub_cache_roots(hub_), std::vector<fs::path>{home_root});

  hub_.portable_folder.reset();
  hub_.startup_hf_home = (root_ / "elsewhere").string();
  EXPECT_EQ(hub_cache_roots(hub_).size(), 1u);
}

TEST_F(HubCacheTest, NonDefaultQuantClassification) {
  const catalog::CatalogEntry* entry = nullptr;
  for (const auto& e : catalog::catalog_entries()) {
    if (e.files.size() >= 2) {
      entry = &e;
      break;
    }
  }
  ASSERT_NE(entry, nullptr);
  const catalog::QuantFile* chosen = default_catalog_file(*entry);
  const catalog::QuantFile* other = &entry->files[0] == chosen ? &entry->files[1] : &entry->files[0];
  EXPECT_FALSE(is_non_default_quant(entry->source.repo_id, chosen->filename));
  EXPECT_TRUE(is_non_default_quant(entry->source.repo_id, other->filename));
  EXPECT_FALSE(is_non_default_quant(entry->source.repo_id, "unlisted.gguf"));
  EXPECT_FALSE(is_non_default_quant("nobody/none", other->filename));
}

TEST(CatalogModelInfo, QuantNamesSizesAndDefaultWithoutDefaultQuant) {
  catalog::CatalogEntry entry;
  entry.source = {"org/model", "main"};
  entry.id = "org/model/m-Q8_0.gguf";
  entry.name = "Model";
  entry.recommended = true;
  entry.files = {{"m-Q4_K_M.gguf", "Q4_K_M", 1048575, std::nullopt},
                 {"m-Q8_0.gguf", "Q8_0", 1048576, std::nullopt}};
  entry.default_quant = "Q8_0";
  entry.metadata.languages = std::vector<std::string>{"zh-Hans", "en", "zh-Hant"};

  const auto chosen = model_info_from_catalog(entry, &entry.files[1], {});
  EXPECT_EQ(chosen.id, "org/model/m-Q8_0.gguf");
  EXPECT_EQ(chosen.name, "Model");
  EXPECT_TRUE(chosen.is_recommended);
  EXPECT_EQ(chosen.size_mb, 1u);
  EXPECT_EQ(chosen.supported_languages, (std::vector<std::string>{"zh", "en"}));
  EXPECT_TRUE(chosen.supports_language_selection);

  const auto other = model_info_from_catalog(entry, &entry.files[0], {});
  EXPECT_EQ(other.name, "Model (Q4_K_M)");
  EXPECT_FALSE(other.is_recommended);
  EXPECT_EQ(other.size_mb, 0u);

  entry.default_quant.reset();
  EXPECT_EQ(model_info_from_catalog(entry, &entry.files[0], {}).name, "Model");
  EXPECT_EQ(model_info_from_catalog(entry, nullptr, {}).id, entry.id);
}

}  // namespace
}  // namespace quorvel::managers::testing
