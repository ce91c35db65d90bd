// Deleting models from the models folder and the hub cache.

#include <gmock/gmock.h>

#include <future>

#include "catalog/catalog_values.h"
#include "command_fixture.h"
#include "core/json_value.h"
#include "managers/model/catalog_model_info.h"

namespace quorvel::managers::testing {
namespace {

using core::log::Level;

// A catalog entry with a default file and another quantisation, both at the repository's top.
struct HubEntry {
  std::string id;        // the entry's id: its default file
  std::string repo_id;
  std::string default_file;
  std::string extra_file;
  std::string extra_id;  // repository id, "/" and file name
};

std::optional<HubEntry> hub_entry() {
  for (const auto& entry : catalog::catalog_entries()) {
    if (entry.files.size() < 2) continue;
    const auto* chosen = default_catalog_file(entry);
    const auto* other = &entry.files[0] == chosen ? &entry.files[1] : &entry.files[0];
    if (chosen->filename.find('/') != std::string::npos || other->filename.find('/') != std::string::npos) continue;
    return HubEntry{entry.id, entry.source.repo_id, chosen->filename, other->filename,
                    entry.source.repo_id + "/" + other->filename};
  }
  return std::nullopt;
}

class DeletionCommandsTest : public CommandFixture {
 protected:
  fs::path repo(const HubEntry& entry) const { return hub_root() / hub_repo_folder_name(entry.repo_id); }
  std::vector<json::Json> deleted() { return events_named("model-deleted"); }
};

TEST_F(DeletionCommandsTest, AnExtraQuantisationTakesOnlyItsOwnFiles) {
  const auto entry = hub_entry();
  ASSERT_TRUE(entry);
  const fs::path kept = add_hub_file(hub_root(), entry->repo_id, "main", kCommit, entry->default_file);
  const fs::path gone = add_hub_file(hub_root(), entry->repo_id, "main", kCommit, entry->extra_file);
  const fs::path gone_blob = fs::read_symlink(gone);
  start();
  ASSERT_TRUE(models_->get_model_info(entry->extra_id));

  EXPECT_TRUE(result("delete_model", id_args(entry->extra_id)).is_null());
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_FALSE(fs::exists(gone_blob));
  EXPECT_TRUE(fs::exists(kept)) << "the default file and its blob stay";
  EXPECT_TRUE(fs::exists(repo(*entry) / "refs" / "main"));
  EXPECT_FALSE(models_->get_model_info(entry->extra_id));
  EXPECT_TRUE(models_->get_model_info(entry->id)->is_downloaded);
  EXPECT_EQ(deleted(), std::vector<json::Json>{entry->extra_id});
}

TEST_F(DeletionCommandsTest, TheDefaultFileGoesWithItsRepositoryOnlyWhenNothingElseIsLeft) {
  const auto entry = hub_entry();
  ASSERT_TRUE(entry);
  const struct {
    const char* name;
    bool second_link;  // another snapshot entry links to the same blob
    bool repository_stays;
  } cases[] = {{"the only file", false, false}, {"a blob another entry links to", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(hub_root());
    const fs::path snapshot = add_hub_file(hub_root(), entry->repo_id, "main", kCommit, entry->default_file);
    const fs::path blob = fs::read_symlink(snapshot);
    if (c.second_link) fs::create_symlink(blob, snapshot.parent_path() / "copy-of-it.gguf");
    if (!models_) start();
    models_->cleanup_interrupted_extractions();
    ASSERT_TRUE(models_->get_model_info(entry->id)->is_downloaded);

    EXPECT_TRUE(call("delete_model", id_args(entry->id)).ok);
    EXPECT_FALSE(fs::exists(fs::symlink_status(snapshot)));
    EXPECT_EQ(fs::exists(repo(*entry)), c.repository_stays);
    EXPECT_EQ(fs::exists(blob), c.second_link);
    const auto record = models_->get_model_info(entry->id);
    ASSERT_TRUE(record) << "the entry stays";
    EXPECT_FALSE(record->is_downloaded);
  }
}

TEST_F(DeletionCommandsTest, ALinkOutOfTheCacheIsRemovedButNotItsTarget) {
  const auto entry = hub_entry();
  ASSERT_TRUE(entry);
  const fs::path snapshot = add_hub_file(hub_root(), entry->repo_id, "main", kCommit, entry->default_file);
  const fs::path outside = root_ / "home" / "my-own-file.gguf";
  write_file(outside, "not the cache's");
  fs::remove(snapshot);
  fs::create_symlink(outside, snapshot);
  start();
  EXPECT_TRUE(call("delete_model", id_args(entry->id)).ok);
  EXPECT_FALSE(fs::exists(fs::symlink_status(snapshot)));
  EXPECT_EQ(read_file(outside), "not the cache's");
}

TEST_F(DeletionCommandsTest, TheSelectedModelIsUnloadedBeforeItsFileGoesAndThenDeselected) {
  add_custom_model("mine");
  start();
  ASSERT_TRUE(call("set_active_model", id_args("mine")).ok);
  supervisor_.hold_unloads();
  const std::size_t commands = supervisor_.received().size();
  auto deletion = std::async(std::launch::async, [&] { return call("delete_model", id_args("mine")); });
  supervisor_.wait_for_commands(commands + 1);
  EXPECT_EQ(supervisor_.received().back().kind, "Unload");
  EXPECT_TRUE(fs::exists(models_dir() / "mine.gguf")) << "no file is touched before the unload ends";
  supervisor_.release_unloads();
  EXPECT_TRUE(deletion.get().ok);
  EXPECT_FALSE(fs::exists(models_dir() / "mine.gguf"));
  EXPECT_EQ(result("get_current_model"), "");
  EXPECT_TRUE(result("get_transcription_model_status").is_null());
  EXPECT_FALSE(models_->get_model_info("mine")) << "a custom model leaves the table";
  EXPECT_TRUE(log_->contains(Level::Debug, "ModelManager: removed custom model from available models"));
}

TEST_F(DeletionCommandsTest, AFailedRemovalKeepsSelectionTableAndSendsNoEvent) {
  add_custom_model("mine");
  start();
  ASSERT_TRUE(call("set_active_model", id_args("mine")).ok);
  const auto before = models_->get_model_info("mine");
  // A folder with something inside where the file was: removing it fails even for root.
  fs::remove(models_dir() / "mine.gguf");
  write_file(models_dir() / "mine.gguf" / "inside", "x");

  const std::string text = error("delete_model", id_args("mine"));
  EXPECT_EQ(text, std::make_error_code(std::errc::directory_not_empty).message());
  EXPECT_EQ(result("get_current_model"), "mine");
  EXPECT_EQ(models_->get_model_info("mine"), before);
  EXPECT_TRUE(deleted().empty());
}

TEST_F(DeletionCommandsTest, RefusalsTouchNothing) {
  add_custom_model("mine");
  start();
  write_file(models_dir() / "ggml-small.bin.partial", "half");
  {
    std::lock_guard lock(models_->active_downloads()->mutex);
    models_->active_downloads()->tokens["small"] = std::make_shared<core::CancellationToken>();
  }
  settings::update_settings(app_, [](settings::AppSettings& s) { s.selected_model = "ghost"; });
  const struct {
    const char* id;
    const char* text;
  } cases[] = {{"ghost", "Model not found: ghost"}, {"small", "Model is downloading: small"}};
  for (const auto& c : cases) EXPECT_EQ(error("delete_model", id_args(c.id)), c.text);
  EXPECT_TRUE(supervisor_.received().empty()) << "nothing was unloaded";
  EXPECT_EQ(load().selected_model, "ghost");
  EXPECT_TRUE(fs::exists(models_dir() / "ggml-small.bin.partial"));
  EXPECT_TRUE(deleted().empty());
}

TEST_F(DeletionCommandsTest, ABuiltinModelWithLittleOrNothingOnDisk) {
  start();
  const std::string stale = "ModelManager: no files found on disk for small; clearing stale entry";
  for (const bool partial : {false, true}) {
    SCOPED_TRACE(partial ? "a partial file" : "nothing on disk");
    events_->clear();
    log_->clear();
    if (partial) write_file(models_dir() / "ggml-small.bin.partial", "half");
    EXPECT_TRUE(call("delete_model", id_args("small")).ok);
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-small.bin.partial"));
    EXPECT_EQ(log_->contains(Level::Debug, stale), !partial);
    EXPECT_EQ(deleted(), std::vector<json::Json>{"small"});
    ASSERT_TRUE(models_->get_model_info("small"));
    EXPECT_FALSE(models_->get_model_info("small")->is_downloaded);
  }
}

TEST_F(DeletionCommandsTest, ALoadedModelThatIsNotSelectedStaysLoaded) {
  add_custom_model("mine");
  add_custom_model("other");
  start();
  ASSERT_TRUE(transcription_->load_model("mine"));
  settings::update_settings(app_, [](settings::AppSettings& s) { s.selected_model = "other"; });
  EXPECT_TRUE(call("delete_model", id_args("mine")).ok);
  EXPECT_EQ(result("get_transcription_model_status"), "mine");
  EXPECT_EQ(load().selected_model, "other");
}

}  // namespace
}  // namespace quorvel::managers::testing
