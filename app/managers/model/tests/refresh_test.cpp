#include <atomic>

#include "catalog/catalog_values.h"
#include "core/events.h"
#include "managers/model/catalog_model_info.h"
#include "managers/model/model_manager.h"
#include "model_fixture.h"

namespace quorvel::managers::testing {
namespace {

using core::log::Level;

void mark_downloading(ModelManager& manager, const std::string& id) {
  std::lock_guard lock(manager.active_downloads()->mutex);
  manager.active_downloads()->tokens[id] = std::make_shared<core::CancellationToken>();
}

struct HubQuant {
  std::string id;
  fs::path snapshot;
};

class RefreshTest : public ModelFixture {
 protected:
  // A catalog entry's extra quantisation, fetched into the hub cache.
  HubQuant add_hub_quant() {
    for (const auto& entry : catalog::catalog_entries()) {
      if (entry.files.size() < 2) continue;
      const auto* other = &entry.files[0] == default_catalog_file(entry) ? &entry.files[1] : &entry.files[0];
      if (other->filename.find('/') != std::string::npos) continue;
      return {entry.source.repo_id + "/" + other->filename,
              add_hub_file(hub_root(), entry.source.repo_id, "main", kCommit, other->filename)};
    }
    return {};
  }
};

TEST_F(RefreshTest, ExtractionFolderIsKeptOnlyWhileExtracting) {
  const auto manager = create();
  const fs::path work = models_dir() / "moonshine-base.extracting";
  write_file(work / "part", "x");
  {
    std::lock_guard lock(manager->extracting_models()->mutex);
    manager->extracting_models()->ids.insert("moonshine-base");
  }
  manager->cleanup_interrupted_extractions();
  EXPECT_TRUE(fs::exists(work / "part"));

  manager->extracting_models()->ids.clear();
  manager->cleanup_interrupted_extractions();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(log_->contains(Level::Warn, "Cleaning up interrupted extraction for model: moonshine-base"));
}

TEST_F(RefreshTest, DirectoryModelNeedsAFolderAndPartialsAreMeasuredNotDeleted) {
  const auto manager = create();
  write_file(models_dir() / "moonshine-base", "a file, not a folder");
  const fs::path partial = models_dir() / "ggml-small.bin.partial";
  write_file(partial, "");
  fs::resize_file(partial, 10 * 1024 * 1024);
  manager->cleanup_interrupted_extractions();
  EXPECT_FALSE(manager->get_model_info("moonshine-base")->is_downloaded);
  const auto small = manager->get_model_info("small");
  EXPECT_FALSE(small->is_downloaded);
  EXPECT_EQ(small->partial_size, 10'485'760u);
  EXPECT_TRUE(fs::exists(partial));
}

TEST_F(RefreshTest, VanishedCustomRecordGoesAndBuiltinStays) {
  write_file(models_dir() / "mine.bin", "x");
  write_file(models_dir() / "ggml-small.bin", "x");
  const auto manager = create();
  ASSERT_TRUE(manager->get_model_info("mine").has_value());
  ASSERT_TRUE(manager->get_model_info("small")->is_downloaded);
  fs::remove(models_dir() / "mine.bin");
  fs::remove(models_dir() / "ggml-small.bin");
  manager->cleanup_interrupted_extractions();
  EXPECT_FALSE(manager->get_model_info("mine").has_value());
  EXPECT_FALSE(manager->get_model_info("small")->is_downloaded);
}

// The refresh clears every download mark; a running download keeps only its record, through its
// entry in the active downloads, and sets its own flags when it ends.
TEST_F(RefreshTest, RunningDownloadKeepsItsRecordButNotItsMark) {
  const HubQuant quant = add_hub_quant();
  ASSERT_FALSE(quant.id.empty());
  const auto manager = create();
  ASSERT_TRUE(manager->get_model_info(quant.id)->is_downloaded);
  fs::remove(fs::read_symlink(quant.snapshot));
  mark_downloading(*manager, quant.id);
  mark_downloading(*manager, "small");
  manager->cleanup_interrupted_extractions();
  const auto record = manager->get_model_info(quant.id);
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->is_downloaded);
  EXPECT_FALSE(record->is_downloading);
  EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
  EXPECT_FALSE(manager->get_model_info("medium")->is_downloading);

  manager->active_downloads()->tokens.clear();
  manager->cleanup_interrupted_extractions();
  EXPECT_FALSE(manager->get_model_info(quant.id).has_value());
  EXPECT_FALSE(manager->get_model_info("small")->is_downloading);
}

TEST_F(RefreshTest, AutoSelectionClearsAndReplacesAfterOnboarding) {
  write_file(models_dir() / "ggml-small.bin", "x");
  auto s = load();
  s.selected_model = "medium";
  s.onboarding_completed = true;
  save(s);
  create();
  EXPECT_EQ(load().selected_model, "small");
  EXPECT_TRUE(
      log_->contains(Level::Info, "Selected model 'medium' is not available on disk; clearing selection"));
  EXPECT_TRUE(log_->contains(Level::Info, "Successfully auto-selected model: small"));
}

TEST_F(RefreshTest, AutoSelectionBeforeOnboardingOnlyClears) {
  write_file(models_dir() / "ggml-small.bin", "x");
  auto s = load();
  s.selected_model = "medium";
  s.onboarding_completed = false;
  save(s);
  create();
  EXPECT_EQ(load().selected_model, "");
  EXPECT_TRUE(log_->contains(Level::Debug, "Skipping model auto-selection until onboarding is complete"));
}

TEST_F(RefreshTest, AutoSelectionWithNothingDownloadedStaysEmpty) {
  auto s = load();
  s.onboarding_completed = true;
  save(s);
  create();
  EXPECT_EQ(load().selected_model, "");
}

TEST_F(RefreshTest, DownloadedSelectionIsLeftAndNotSaved) {
  write_file(models_dir() / "ggml-small.bin", "x");
  write_file(models_dir() / "whisper-medium-q4_1.bin", "x");
  auto s = load();
  s.selected_model = "medium";
  s.onboarding_completed = true;
  save(s);
  const fs::path store = root_ / "settings" / settings::kSettingsStoreFileName;
  settings::flush_settings_store();
  const auto before = read_file(store);
  fs::last_write_time(store, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(store);
  create();
  settings::flush_settings_store();
  EXPECT_EQ(load().selected_model, "medium");
  EXPECT_EQ(read_file(store), before);
  EXPECT_EQ(fs::last_write_time(store), stamp);
}

TEST_F(RefreshTest, ReconcileRemovesOrMarksAndEmitsOncePerKnownId) {
  write_file(models_dir() / "mine.bin", "x");
  write_file(models_dir() / "ggml-small.bin", "x");
  const auto manager = create();
  std::atomic<int> events = 0;
  app_.listen("models-updated", [&events](const core::Event& event) {
    EXPECT_TRUE(event.payload.is_null());
    ++events;
  });
  const auto& entry = catalog::catalog_entries().front();

  manager->reconcile_discovered_models("mine");
  app_.events().flush();
  EXPECT_EQ(events, 1);
  EXPECT_FALSE(manager->get_model_info("mine").has_value());
  EXPECT_TRUE(log_->contains(Level::Info, "Removing vanished discovered model 'mine'"));

  manager->reconcile_discovered_models(entry.id);
  app_.events().flush();
  EXPECT_EQ(events, 2);
  ASSERT_TRUE(manager->get_model_info(entry.id).has_value());
  EXPECT_FALSE(manager->get_model_info(entry.id)->is_downloaded);

  manager->reconcile_discovered_models("small");
  app_.events().flush();
  EXPECT_EQ(events, 3);
  EXPECT_FALSE(manager->get_model_info("small")->is_downloaded);
  EXPECT_TRUE(log_->contains(Level::Info, "Marking model 'small' as unavailable on disk"));

  manager->reconcile_discovered_models("no-such-model");
  app_.events().flush();
  EXPECT_EQ(events, 3);
}

}  // namespace
}  // namespace quorvel::managers::testing
