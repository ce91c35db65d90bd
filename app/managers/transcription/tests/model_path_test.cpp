#include "managers/transcription/loading/model_path.h"

#include <gtest/gtest.h>

#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

using catalog::HuggingFaceSource;

class ModelPathTest : public ManagerFixture {
 protected:
  std::string resolve_error(const std::string& id) {
    auto path = resolve_model_path(*records_, id);
    return path ? "" : path.error();
  }
};

TEST_F(ModelPathTest, RefusalsCarryTheModelId) {
  catalog::ModelInfo missing_file = worker_model("gone");
  catalog::ModelInfo not_downloaded = worker_model("later");
  not_downloaded.is_downloaded = false;
  catalog::ModelInfo downloading = worker_model("busy");
  downloading.is_downloading = true;
  catalog::ModelInfo partial_dir = in_process_model("half", catalog::EngineType::Parakeet);
  catalog::ModelInfo partial_file = worker_model("cut");
  catalog::ModelInfo not_a_dir = in_process_model("flat", catalog::EngineType::Parakeet);
  catalog::ModelInfo escaping = worker_model("escape");
  escaping.filename = "../outside.gguf";
  for (const auto& model : {missing_file, not_downloaded, downloading, partial_dir, partial_file, not_a_dir, escaping}) {
    records_->put(model);
  }
  write_file(models_dir() / "busy.gguf");
  fs::create_directories(models_dir() / "half");
  write_file(models_dir() / "half.partial");
  write_file(models_dir() / "cut.gguf");
  write_file(models_dir() / "cut.gguf.partial");
  write_file(models_dir() / "flat");
  write_file(root_ / "outside.gguf");

  const struct {
    std::string id;
    std::string error;
  } cases[] = {
      {"unknown", "Model not found: unknown"},
      {"later", "Model not available: later"},
      {"busy", "Model is currently downloading: busy"},
      {"half", "Model directory is incomplete: half"},
      {"cut", "Model file is incomplete: cut"},
      {"gone", "Complete model file not found: gone"},
      {"flat", "Complete model directory not found: flat"},
      {"escape", "Invalid model file name: escape"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_error(c.id), c.error) << c.id;
  EXPECT_EQ(records_->reconciled(), (std::vector<std::string>{"gone", "flat"}));
}

TEST_F(ModelPathTest, CompleteFilesAndFoldersResolveInTheModelsFolder) {
  add_worker_model("whole");
  add_in_process_model("folder", catalog::EngineType::Canary);
  EXPECT_EQ(resolve_model_path(*records_, "whole").value(), models_dir() / "whole.gguf");
  EXPECT_EQ(resolve_model_path(*records_, "folder").value(), models_dir() / "folder");
}

TEST_F(ModelPathTest, HubModelsComeFromTheCacheThenTheModelsFolder) {
  catalog::ModelInfo cached = worker_model("cached");
  cached.source = HuggingFaceSource{"owner/repo", "main"};
  cached.filename = "cached.gguf";
  records_->put(cached);
  records_->put_hub_file("cached.gguf", root_ / "hub" / "cached.gguf");
  EXPECT_EQ(resolve_model_path(*records_, "cached").value(), root_ / "hub" / "cached.gguf");

  catalog::ModelInfo local = cached;
  local.id = "local";
  local.filename = "bundle/local.gguf";
  records_->put(local);
  write_file(models_dir() / "bundle" / "local.gguf");
  EXPECT_EQ(resolve_model_path(*records_, "local").value(), models_dir() / "bundle" / "local.gguf");

  // A hub file under its own name is complete: a download marker left beside it is deleted.
  write_file(models_dir() / "bundle" / "local.gguf.partial");
  EXPECT_EQ(resolve_model_path(*records_, "local").value(), models_dir() / "bundle" / "local.gguf");
  EXPECT_FALSE(fs::exists(models_dir() / "bundle" / "local.gguf.partial"));
  EXPECT_TRUE(fs::exists(models_dir() / "bundle" / "local.gguf"));

  catalog::ModelInfo vanished = cached;
  vanished.id = "vanished";
  vanished.filename = "vanished.gguf";
  records_->put(vanished);
  EXPECT_EQ(resolve_error("vanished"), "Complete model file not found in HF cache or models dir: vanished");
  EXPECT_EQ(records_->reconciled(), std::vector<std::string>{"vanished"});
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
