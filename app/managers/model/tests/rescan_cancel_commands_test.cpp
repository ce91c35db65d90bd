// Rescanning the disk for new models and cancelling downloads.

#include <gmock/gmock.h>

#include <future>
#include <stdexcept>

#include "command_fixture.h"
#include "core/json_value.h"

namespace quorvel::managers::testing {
namespace {

using core::log::Level;

class RescanCancelCommandsTest : public CommandFixture {};

TEST_F(RescanCancelCommandsTest, ARescanWhileOneRunsIsSkippedAndOneUpdateIsSent) {
  start();
  Latch discovering;
  Latch release;
  auto first = std::async(std::launch::async, [&] {
    models_->rescan_models([&](ModelMap&) {
      discovering.open();
      release.wait();
    });
  });
  discovering.wait();
  EXPECT_TRUE(result("rescan_local_models").is_null());
  EXPECT_TRUE(log_->contains(Level::Debug, "Model rescan already in progress; skipping"));
  EXPECT_TRUE(events_named("models-updated").empty());
  release.open();
  first.get();
  EXPECT_EQ(events_named("models-updated").size(), 1u);
  EXPECT_FALSE(models_->rescan_in_progress()->load());
}

TEST_F(RescanCancelCommandsTest, NewFilesAreAddedAndExistingRecordsKept) {
  add_custom_model("mine");
  start();
  const auto before = models_->get_model_info("mine");

  EXPECT_TRUE(result("rescan_local_models").is_null());
  EXPECT_FALSE(log_->contains(Level::Info, "Model rescan discovered 1 new model(s)"));
  EXPECT_EQ(events_named("models-updated").size(), 1u) << "also when nothing is new";

  add_custom_model("later");
  EXPECT_TRUE(result("rescan_local_models").is_null());
  ASSERT_TRUE(models_->get_model_info("later"));
  EXPECT_TRUE(models_->get_model_info("later")->is_downloaded);
  EXPECT_TRUE(log_->contains(Level::Info, "Model rescan discovered 1 new model(s)"));

  // What discovery changes in its copy of a known record is dropped.
  models_->rescan_models([](ModelMap& copy) { copy.at("mine").name = "Renamed"; });
  EXPECT_EQ(models_->get_model_info("mine"), before);
}

TEST_F(RescanCancelCommandsTest, ARescanAddsOnlyModelsOfArchitecturesThisBuildLoads) {
  const auto whisper_only = [](std::string_view architecture) { return architecture == "whisper"; };
  const auto manager = ModelManager::create(
      app_, {.hub = hub_, .loadable_architecture = whisper_only, .builtin_mirror = kTestMirror});
  const fs::path repo = hub_root() / "models--org--name";
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  for (const auto& [file, architecture] : {std::pair{"asr.gguf", "canary"}, std::pair{"whisper.gguf", "whisper"}}) {
    add_hub_file(hub_root(), "org/name", "main", commit, file);
    write_gguf(fs::read_symlink(repo / "snapshots" / commit / file), {{"general.architecture", architecture}});
  }

  manager->rescan_models();

  EXPECT_TRUE(manager->get_model_info("org/name/whisper.gguf"));
  EXPECT_FALSE(manager->get_model_info("org/name/asr.gguf")) << "as at start-up, a canary model is left out";
}

TEST_F(RescanCancelCommandsTest, AFailingDiscoveryClearsTheFlag) {
  start();
  EXPECT_THROW(models_->rescan_models([](ModelMap&) { throw std::runtime_error("disk gone"); }),
               std::runtime_error);
  EXPECT_FALSE(models_->rescan_in_progress()->load());
  EXPECT_TRUE(result("rescan_local_models").is_null());
  EXPECT_EQ(events_named("models-updated").size(), 1u) << "the later rescan ran";
}

TEST_F(RescanCancelCommandsTest, CancelWithoutADownloadWarnsAndStillAnnounces) {
  start();
  EXPECT_TRUE(result("cancel_download", id_args("small")).is_null());
  EXPECT_TRUE(log_->contains(Level::Warn, "No active download found for: small"));
  EXPECT_FALSE(models_->get_model_info("small")->is_downloading);
  EXPECT_EQ(events_named("model-download-cancelled"), std::vector<json::Json>{"small"});
  EXPECT_TRUE(result("cancel_download", id_args("nothing-of-ours")).is_null()) << "an unknown id succeeds too";
}

TEST_F(RescanCancelCommandsTest, CancelDuringADownloadCancelsItsTokenAndKeepsTheEntry) {
  start();
  const auto token = std::make_shared<core::CancellationToken>();
  {
    std::lock_guard lock(models_->active_downloads()->mutex);
    models_->active_downloads()->tokens["small"] = token;
  }
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(call("cancel_download", id_args("small")).ok);
  EXPECT_TRUE(token->is_cancelled());
  EXPECT_TRUE(models_->active_downloads()->tokens.contains("small")) << "the download's own end removes it";
  EXPECT_THAT(log_->messages(Level::Info), ::testing::Contains("Cancellation token triggered for: small").Times(2));
  EXPECT_EQ(events_named("model-download-cancelled").size(), 2u);
}

}  // namespace
}  // namespace quorvel::managers::testing
