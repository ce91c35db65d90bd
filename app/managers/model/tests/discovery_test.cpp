#include "managers/model/model_discovery.h"

#include <gmock/gmock.h>

#include <system_error>
#include <vector>

#include "catalog/catalog_values.h"
#include "managers/model/catalog_model_info.h"
#include "model_fixture.h"

namespace quorvel::managers::testing {
namespace {


using DiscoveryTest = ModelFixture;

TEST(PrettyModelName, SplitsAndCapitalisesWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"my-model_v2", "My Model V2"},
      {"whisper-tiny", "Whisper Tiny"},
      {"a__b", "A B"},
      {"ßig-éa", "SSig Éa"},
      {"x", "X"},
  };
  for (const auto& [stem, name] : cases) EXPECT_EQ(pretty_model_name(stem), name) << stem;
}

TEST_F(DiscoveryTest, CustomFilesInTheModelsFolder) {
  write_file(models_dir() / "whisper-tiny.bin", "bin");
  write_gguf(models_dir() / "my_model.gguf", {{"general.name", "  Fancy ASR  "}});
  write_gguf(models_dir() / "blank.gguf", {{"general.name", "   "}});
  for (const char* skipped : {".hidden.gguf", "a.gg", "notes.txt", "MODEL.GGUF"}) {
    write_file(models_dir() / skipped, "x");
  }
  fs::create_directories(models_dir() / "folder.gguf");
  write_file(models_dir() / "x.gguf", "not gguf");
  ModelMap models;
  ASSERT_FALSE(scan_models_dir(models_dir(), models));

  std::vector<std::string> ids;
  for (const auto& [id, model] : models) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"blank", "my_model", "whisper-tiny", "x"}));
  const auto& tiny = models.at("whisper-tiny");
  EXPECT_EQ(tiny.name, "Whisper Tiny");
  EXPECT_EQ(tiny.description, "Not officially supported");
  EXPECT_TRUE(tiny.is_custom && tiny.is_downloaded);
  EXPECT_TRUE(std::holds_alternative<catalog::LocalSource>(tiny.source));
  EXPECT_TRUE(tiny.supported_languages.empty());
  EXPECT_EQ(models.at("my_model").name, "Fancy ASR");
  EXPECT_EQ(models.at("blank").name, "Blank");
  EXPECT_EQ(models.at("x").name, "X");

  const ModelMap before = models;
  ASSERT_FALSE(scan_models_dir(models_dir(), models));
  EXPECT_EQ(models, before);
}

TEST_F(DiscoveryTest, KnownNamesAndKeysAreSkipped) {
  write_file(models_dir() / "abc.bin", "x");
  write_file(models_dir() / "ggml-small.bin", "x");
  ModelMap models;
  catalog::ModelInfo small;
  small.id = "small";
  small.filename = "ggml-small.bin";
  models.emplace("small", small);
  catalog::ModelInfo abc;
  abc.id = "abc";
  abc.name = "kept";
  models.emplace("abc", abc);
  ASSERT_FALSE(scan_models_dir(models_dir(), models));
  EXPECT_EQ(models.size(), 2u);
  EXPECT_EQ(models.at("abc").name, "kept");
}

TEST_F(DiscoveryTest, ModelsFolderThatIsAFileFailsAndMissingOneSucceeds) {
  ModelMap models;
  EXPECT_FALSE(scan_models_dir(models_dir(), models));
  write_file(models_dir(), "file");
  EXPECT_TRUE(scan_models_dir(models_dir(), models));
}

TEST_F(DiscoveryTest, AnUnreadableEntryIsLoggedAndTheScanGoesOn) {
  write_file(models_dir() / "first.bin", "x");
  write_file(models_dir() / "second.bin", "x");
  const std::vector<ListedEntry> entries{models_dir() / "first.bin",
                                         std::make_error_code(std::errc::io_error),
                                         models_dir() / "second.bin"};
  ModelMap models;
  add_listed_models(entries, models);
  EXPECT_TRUE(models.contains("first"));
  EXPECT_TRUE(models.contains("second"));
  EXPECT_THAT(log_->messages(core::log::Level::Warn),
              ::testing::ElementsAre("Failed to read directory entry: " +
                                     std::make_error_code(std::errc::io_error).message()));
}

TEST_F(DiscoveryTest, CatalogQuantInTheModelsFolder) {
  const catalog::CatalogEntry* entry = nullptr;
  for (const auto& e : catalog::catalog_entries()) {
    if (e.files.size() >= 2 && e.files[0].filename.find('/') == std::string::npos) entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  const catalog::QuantFile* other =
      &entry->files[0] == default_catalog_file(*entry) ? &entry->files[1] : &entry->files[0];
  write_file(models_dir() / other->filename, "x");
  ModelMap models;
  ASSERT_FALSE(scan_models_dir(models_dir(), models));
  const auto& model = models.at(entry->source.repo_id + "/" + other->filename);
  EXPECT_TRUE(model.is_downloaded);
  EXPECT_EQ(model.name, entry->name + " (" + other->quant + ")");
}

TEST_F(DiscoveryTest, HubCacheFilesOfSupportedArchitecturesWithTheirRef) {
  const fs::path repo = hub_root() / "models--org--name";
  add_hub_file(hub_root(), "org/name", "release", kCommit, "asr.gguf");
  write_gguf(fs::read_symlink(repo / "snapshots" / kCommit / "asr.gguf"),
             {{"general.architecture", "canary"}, {"general.name", "Hub ASR"}});
  add_hub_file(hub_root(), "org/name", "release", kCommit, "llm.gguf");
  write_gguf(fs::read_symlink(repo / "snapshots" / kCommit / "llm.gguf"),
             {{"general.architecture", "llama"}});
  add_hub_file(hub_root(), "org/name", "release", kCommit, "junk.gguf", "not gguf");

  ModelMap models;
  scan_hub_cache(hub_, models);
  ASSERT_EQ(models.size(), 1u);
  const auto& model = models.at("org/name/asr.gguf");
  EXPECT_EQ(model.name, "Hub ASR");
  EXPECT_EQ(model.description, "From Hugging Face cache: org/name");
  EXPECT_EQ(model.source, catalog::ModelSource(catalog::HuggingFaceSource{"org/name", "release"}));
  EXPECT_FALSE(model.is_custom);

  scan_hub_cache(hub_, models);
  EXPECT_EQ(models.size(), 1u);

  // A build whose engine cannot load canary discovers nothing here.
  ModelMap without_canary;
  scan_hub_cache(hub_, without_canary, [](std::string_view arch) { return arch != "canary"; });
  EXPECT_TRUE(without_canary.empty());
}

TEST_F(DiscoveryTest, CatalogFilesOfArchitecturesThatDoNotLoadAreNotDiscovered) {
  const catalog::CatalogEntry* entry = nullptr;
  for (const auto& e : catalog::catalog_entries()) {
    if (!entry && e.metadata.architecture && e.files[0].filename.find('/') == std::string::npos) entry = &e;
  }
  ASSERT_NE(entry, nullptr);
  const std::string architecture = *entry->metadata.architecture;
  write_file(models_dir() / entry->files[0].filename, "x");
  const auto only = [](std::string arch) { return [arch](std::string_view a) { return a == arch; }; };

  ModelMap loadable;
  ASSERT_FALSE(scan_models_dir(models_dir(), loadable, only(architecture)));
  EXPECT_EQ(loadable.size(), 1u);
  ModelMap unloadable;
  ASSERT_FALSE(scan_models_dir(models_dir(), unloadable, only("none of ours")));
  EXPECT_TRUE(unloadable.empty());  // not a custom model either
}

}  // namespace
}  // namespace quorvel::managers::testing
