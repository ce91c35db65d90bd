#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_values.h"
#include "managers/model/builtin_models.h"
#include "managers/model/model_manager.h"
#include "model_fixture.h"

namespace quorvel::managers::testing {
namespace {

using core::log::Level;
using ManagerStartupTest = ModelFixture;

TEST_F(ManagerStartupTest, FreshDataFolderHoldsBuiltinAndCatalogRows) {
  write_file(resource_dir() / "models" / "ggml-small.bin", "bundled");
  const auto manager = create();
  EXPECT_TRUE(fs::is_directory(models_dir()));
  const auto models = manager->get_available_models();
  const std::size_t catalog_count = catalog::catalog_entries().size();
  EXPECT_EQ(models.size(), 16 + catalog_count);
  EXPECT_TRUE(log_->contains(Level::Info,
                             fmt::format("Seeded {} catalog model(s) into the registry", catalog_count)));
  EXPECT_EQ(read_file(models_dir() / "ggml-small.bin"), "bundled");
  std::vector<std::string> downloaded;
  for (const auto& m : models) {
    if (m.is_downloaded) downloaded.push_back(m.id);
  }
  EXPECT_EQ(downloaded, std::vector<std::string>{"small"});
  EXPECT_FALSE(fs::exists(models_dir() / ".ggml-small.bin.copying"));
}

TEST_F(ManagerStartupTest, WithoutAMirrorOnlyBuiltinModelsOnDiskAreOffered) {
  write_file(models_dir() / "ggml-small.bin", "the user's copy");
  fs::create_directories(models_dir() / "moonshine-base");
  const auto manager = ModelManager::create(app_, {.hub = hub_, .loadable_architecture = {}, .builtin_mirror = ""});

  std::set<std::string> builtin;
  for (const auto& model : builtin_models("")) {
    if (manager->get_model_info(model.id)) builtin.insert(model.id);
  }
  EXPECT_EQ(builtin, (std::set<std::string>{"moonshine-base", "small"})) << "nothing offered that cannot download";
  EXPECT_TRUE(manager->get_model_info("small")->is_downloaded);

  fs::remove(models_dir() / "ggml-small.bin");  // deleted: it cannot come back from anywhere
  manager->cleanup_interrupted_extractions();
  EXPECT_FALSE(manager->get_model_info("small"));

  const auto mirrored = ModelManager::create(app_, {.hub = hub_, .builtin_mirror = "https://mirror.example"});
  const auto turbo = mirrored->get_model_info("turbo");
  ASSERT_TRUE(turbo);
  EXPECT_EQ(std::get<catalog::UrlSource>(turbo->source).url, "https://mirror.example/ggml-large-v3-turbo.bin");
}

TEST_F(ManagerStartupTest, CatalogModelsOfArchitecturesThatDoNotLoadAreLeftOut) {
  // The engine's own registry by default, and a filter given by the caller: the table holds the
  // catalog models of exactly the architectures the filter lets through.
  struct Case {
    const char* name;
    ArchitectureFilter filter;
  };
  const std::vector<Case> cases{
      {"the engine's registry", ModelManagerOptions{}.loadable_architecture},
      {"gigaam and whisper", [](std::string_view arch) { return arch == "gigaam" || arch == "whisper"; }},
      {"none", [](std::string_view) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto manager = ModelManager::create(app_, {.hub = hub_, .loadable_architecture = c.filter, .builtin_mirror = kTestMirror});
    std::set<std::string> expected;
    for (const auto& entry : catalog::catalog_entries()) {
      if (entry.metadata.architecture && c.filter(*entry.metadata.architecture)) expected.insert(entry.id);
    }
    std::set<std::string> catalog_ids;
    for (const auto& entry : catalog::catalog_entries()) catalog_ids.insert(entry.id);
    std::set<std::string> listed;
    for (const auto& model : manager->get_available_models()) {
      if (catalog_ids.contains(model.id)) listed.insert(model.id);
    }
    EXPECT_EQ(listed, expected);
  }
  // The engine of this build loads GigaAM: its catalog models stay.
  const auto manager = ModelManager::create(app_, {.hub = hub_, .builtin_mirror = kTestMirror});
  bool gigaam = false;
  for (const auto& entry : catalog::catalog_entries()) {
    if (entry.metadata.architecture == "gigaam") gigaam = gigaam || manager->get_model_info(entry.id).has_value();
  }
  EXPECT_TRUE(gigaam);
}

TEST_F(ManagerStartupTest, BundledModelIsNotCopiedOverAnExistingOne) {
  write_file(resource_dir() / "models" / "ggml-small.bin", "bundled");
  write_file(models_dir() / "ggml-small.bin", "user's own");
  create();
  EXPECT_EQ(read_file(models_dir() / "ggml-small.bin"), "user's own");
}

TEST_F(ManagerStartupTest, FailedBundledCopyLeavesNoModelFileAndStartupContinues) {
  fs::create_directories(resource_dir() / "models" /
                         "ggml-small.bin");  // cannot be copied as a file
  const auto manager = create();
  EXPECT_FALSE(fs::exists(models_dir() / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(models_dir() / ".ggml-small.bin.copying"));
  EXPECT_FALSE(manager->get_model_info("small")->is_downloaded);
  const auto warnings = log_->messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings.front().starts_with("Failed to migrate bundled model ggml-small.bin: "));
}

TEST_F(ManagerStartupTest, ModelsPathThatIsAFileIsWarnedAboutAndStartupContinues) {
  write_file(models_dir(), "not a folder");
  const auto manager = create();
  EXPECT_EQ(manager->get_available_models().size(), 16 + catalog::catalog_entries().size());
  const auto warnings = log_->messages(Level::Warn);
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings.front().starts_with("Failed to discover custom models: ")) << warnings.front();
}

TEST_F(ManagerStartupTest, MissingDataFolderHookFailsConstruction) {
  app_.set_paths({});
  try {
    create();
    FAIL() << "constructed without a data folder";
  } catch (const ModelManagerError& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("Failed to get app data dir: ")) << error.what();
  }
}

TEST_F(ManagerStartupTest, GigaamSingleFileMovesIntoItsFolder) {
  write_file(resource_dir() / "models" / "gigaam_vocab.txt", "vocab");
  write_file(models_dir() / "giga-am-v3.int8.onnx", "weights");
  write_file(models_dir() / "giga-am-v3.int8.onnx.partial", "stale");
  write_file(models_dir() / ".giga-am-v3-int8.migrating" / "leftover", "half-written");
  const auto manager = create();
  const fs::path folder = models_dir() / "giga-am-v3-int8";
  EXPECT_EQ(read_file(folder / "model.int8.onnx"), "weights");
  EXPECT_EQ(read_file(folder / "vocab.txt"), "vocab");
  EXPECT_FALSE(fs::exists(folder / "leftover"));
  EXPECT_FALSE(fs::exists(models_dir() / "giga-am-v3.int8.onnx"));
  EXPECT_FALSE(fs::exists(models_dir() / "giga-am-v3.int8.onnx.partial"));
  EXPECT_FALSE(fs::exists(models_dir() / ".giga-am-v3-int8.migrating"));
  EXPECT_TRUE(manager->get_model_info("gigaam-v3-e2e-ctc")->is_downloaded);
  EXPECT_TRUE(log_->contains(Level::Info, "GigaAM migration complete"));
}

TEST_F(ManagerStartupTest, GigaamWithBothPresentMovesNothing) {
  write_file(resource_dir() / "models" / "gigaam_vocab.txt", "vocab");
  write_file(models_dir() / "giga-am-v3.int8.onnx", "weights");
  fs::create_directories(models_dir() / "giga-am-v3-int8");
  create();
  EXPECT_TRUE(fs::exists(models_dir() / "giga-am-v3.int8.onnx"));
  EXPECT_TRUE(fs::is_empty(models_dir() / "giga-am-v3-int8"));
}

TEST_F(ManagerStartupTest, GigaamWithoutVocabularyKeepsTheOldFileAndStarts) {
  write_file(models_dir() / "giga-am-v3.int8.onnx", "weights");
  const auto manager = create();
  EXPECT_EQ(read_file(models_dir() / "giga-am-v3.int8.onnx"), "weights");
  EXPECT_FALSE(fs::exists(models_dir() / "giga-am-v3-int8"));
  EXPECT_FALSE(manager->get_model_info("gigaam-v3-e2e-ctc")->is_downloaded);
  const auto warnings = log_->messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings.front().starts_with("GigaAM migration failed: "));
}

}  // namespace
}  // namespace quorvel::managers::testing
