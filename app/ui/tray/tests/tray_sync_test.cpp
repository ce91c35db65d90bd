#include "ui/tray/tray_sync.h"

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "desktop/in_memory_desktop.h"
#include "ui/overlay/tests/stepped_main_loop.h"
#include "ui/tray/tray_menu_builder.h"

namespace quorvel::ui::tray {
namespace {

using core::log::Level;

// What the snapshot builder reads; tests change it between requests.
struct World {
  std::mutex mutex;
  std::optional<std::string> update_version;
  bool light = false;
  std::function<void(TrayIconState)> inside_build;  // runs inside snapshot building
};

class TraySyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::log::set_max_verbosity(Level::Trace);
    app_.manage(std::make_shared<TraySyncState>(
        [this](TrayIconState state, const settings::AppSettings*) { return build(state); },
        [this](const std::filesystem::path& file) -> desktop::Result<TrayImage> {
          std::lock_guard lock(loads_mutex_);
          loads_.push_back(file);
          if (broken_.contains(file.filename().string()))
            return desktop::Result<TrayImage>::failure("no such file");
          return TrayImage{file, 22, 22};
        },
        [this] {
          if (inside_apply_) std::exchange(inside_apply_, nullptr)();
          return false;
        }));
  }
  void TearDown() override { core::log::set_max_verbosity(Level::Info); }

  TraySnapshot build(TrayIconState state) {
    std::function<void(TrayIconState)> hook;
    TraySnapshot snapshot;
    {
      std::lock_guard lock(world_.mutex);
      hook = world_.inside_build;
      snapshot.app_language = "en";
      snapshot.update_version = world_.update_version;
      snapshot.busy = state != TrayIconState::Idle;
      snapshot.icon = select_tray_icon(state, false, world_.light);
    }
    if (hook) hook(state);
    return snapshot;
  }

  void add_tray() { app_.manage<desktop::TrayIcon>(tray_); }
  std::filesystem::path resource(const std::string& relative) { return app_.resolve_resource(relative); }
  std::vector<std::string> traces() { return capture_->messages(Level::Trace); }
  std::vector<std::string> errors() { return capture_->messages(Level::Error); }
  std::vector<std::string> debugs() { return capture_->messages(Level::Debug); }
  std::string menu_text(const std::string& id) {
    const auto menu = tray_->menu();
    if (!menu) return "<no menu>";
    const auto* entry = desktop::find_menu_entry(*menu, id);
    return entry ? entry->text : "<missing>";
  }

  std::shared_ptr<ui::testing::SteppedMainLoop> loop_ =
      std::make_shared<ui::testing::SteppedMainLoop>();
  core::AppHandle app_ = core::AppHandle::create(
      {.main_loop = loop_,
       .paths = {.resource_dir = [] { return std::filesystem::path("/opt/quorvel/resources"); }}});
  std::shared_ptr<desktop::InMemoryTrayIcon> tray_ =
      std::make_shared<desktop::InMemoryTrayIcon>(desktop::TrayOptions{});
  World world_;
  std::function<void()> inside_apply_;
  std::mutex loads_mutex_;
  std::vector<std::filesystem::path> loads_;
  std::set<std::string> broken_;
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(TraySyncTest, FirstApplySetsImageMenuAndTooltip) {
  add_tray();
  sync_tray_state(app_);
  EXPECT_EQ(tray_->menu(), std::nullopt);
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_idle.png"));
  EXPECT_EQ(menu_text("quit"), "Quit");
  EXPECT_EQ(tray_->tooltip(), version_label());
  ASSERT_EQ(debugs().size(), 1u);
  EXPECT_TRUE(debugs()[0].starts_with("tray apply: icon=tray/tray_idle.png menu=rebuilt busy=false took="))
      << debugs()[0];
}

TEST_F(TraySyncTest, ABurstWhileTheMainThreadIsBusyQueuesOneApplyWithTheNewestSnapshot) {
  add_tray();
  for (int i = 0; i < 10; ++i) {
    {
      std::lock_guard lock(world_.mutex);
      world_.update_version = "1.0." + std::to_string(i);
    }
    sync_tray_state(app_);
  }
  EXPECT_EQ(loop_->queued(), 1u);
  EXPECT_EQ(traces(), std::vector<std::string>(9, "tray sync: apply already pending"));
  loop_->run_pending();
  EXPECT_EQ(menu_text("install_update"), "Restart to Update (v1.0.9)");
  EXPECT_EQ(debugs().size(), 1u);
  EXPECT_EQ(loads_.size(), 1u) << "an image is decoded once per path";
}

TEST_F(TraySyncTest, StartThenStopRacingEndsTranscribingAndTheOlderRequestIsSuperseded) {
  add_tray();
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> first{true};
  {
    std::lock_guard lock(world_.mutex);
    world_.inside_build = [&](TrayIconState) {
      if (!first.exchange(false)) return;
      entered.set_value();
      release.get_future().wait();
    };
  }
  std::thread start([&] { set_tray_icon_state(app_, TrayIconState::Recording); });
  entered.get_future().wait();
  set_tray_icon_state(app_, TrayIconState::Transcribing);
  release.set_value();
  start.join();

  EXPECT_EQ(traces(), std::vector<std::string>{"tray sync: request 1 superseded by 2"});
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_transcribing.png"));
  EXPECT_EQ(menu_text("cancel"), "Cancel");
}

TEST_F(TraySyncTest, ARequestDuringAnApplyQueuesASecondApplyWithTheNewerSnapshot) {
  add_tray();
  inside_apply_ = [this] {
    {
      std::lock_guard lock(world_.mutex);
      world_.update_version = "2.0.0";
    }
    sync_tray_state(app_);
  };
  sync_tray_state(app_);
  loop_->run_one();
  EXPECT_EQ(menu_text("install_update"), "<missing>");
  EXPECT_EQ(loop_->queued(), 1u) << "the request during the apply queued another";
  loop_->run_pending();
  EXPECT_EQ(menu_text("install_update"), "Restart to Update (v2.0.0)");
}

TEST_F(TraySyncTest, ThemeOnlyChangeSwapsTheImageAndKeepsTheMenu) {
  add_tray();
  sync_tray_state(app_);
  loop_->run_pending();
  world_.light = true;
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_idle_dark.png"));
  ASSERT_EQ(debugs().size(), 2u);
  EXPECT_TRUE(
      debugs()[1].starts_with("tray apply: icon=tray/tray_idle_dark.png menu=unchanged busy=false took="))
      << debugs()[1];
  const auto calls = tray_->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_menu"), 1);
}

TEST_F(TraySyncTest, RepeatingTheSameRequestChangesNothing) {
  add_tray();
  sync_tray_state(app_);
  loop_->run_pending();
  const auto calls = tray_->calls();
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(traces(), std::vector<std::string>{"tray apply: nothing changed"});
  EXPECT_EQ(tray_->calls(), calls);
}

TEST_F(TraySyncTest, AMissingImageKeepsTheOldOneAndTheMenuStillChanges) {
  add_tray();
  broken_.insert("tray_recording.png");
  sync_tray_state(app_);
  loop_->run_pending();
  set_tray_icon_state(app_, TrayIconState::Recording);
  loop_->run_pending();
  EXPECT_EQ(errors(),
            (std::vector<std::string>{"Failed to load tray icon 'tray/tray_recording.png': no such file",
                                      "Tray icon 'tray/tray_recording.png' is not loaded"}));
  EXPECT_EQ(tray_->icon(), resource("tray/tray_idle.png"));
  EXPECT_EQ(menu_text("cancel"), "Cancel");

  broken_.clear();
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_recording.png")) << "a later request loads the image again";
}

TEST_F(TraySyncTest, ThePreloadDecodesEveryStateImageOnceAndLeavesABrokenOneToItsRequest) {
  broken_.insert("tray_transcribing.png");
  preload_tray_images(app_);
  EXPECT_EQ(loads_.size(), 8u) << "idle, warning, recording and transcribing, each for both themes";
  EXPECT_EQ(std::set<std::filesystem::path>(loads_.begin(), loads_.end()).size(), 8u);

  add_tray();
  set_tray_icon_state(app_, TrayIconState::Recording);
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_recording.png"));
  EXPECT_EQ(loads_.size(), 8u) << "a preloaded image is not decoded again";

  set_tray_icon_state(app_, TrayIconState::Transcribing);
  loop_->run_pending();
  ASSERT_EQ(loads_.size(), 9u) << "the broken image is tried again by its request";
  EXPECT_EQ(loads_.back(), resource("tray/tray_transcribing.png"));
  EXPECT_EQ(tray_->icon(), resource("tray/tray_recording.png"));
}

TEST_F(TraySyncTest, ARequestBeforeTheTrayExistsDoesNothing) {
  sync_tray_state(app_);
  EXPECT_EQ(loop_->queued(), 0u);
  EXPECT_TRUE(loads_.empty());
  add_tray();
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_idle.png"));
  EXPECT_EQ(menu_text("quit"), "Quit");
}

TEST_F(TraySyncTest, WithoutTheSyncStateRequestsAndAppliesReturn) {
  auto bare = core::AppHandle::create({.main_loop = loop_});
  bare.manage<desktop::TrayIcon>(tray_);
  sync_tray_state(bare);
  apply_tray_snapshot(bare);
  EXPECT_EQ(loop_->queued(), 0u);
  EXPECT_TRUE(tray_->calls().empty());
}

TEST_F(TraySyncTest, AFailedMenuIsSetAgainAtTheNextApply) {
  add_tray();
  tray_->fail("set_menu", "menu refused");
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to set tray menu: menu refused"});
  EXPECT_EQ(tray_->menu(), std::nullopt);
  EXPECT_EQ(tray_->tooltip(), "");

  tray_->fail("set_menu", std::nullopt);
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(menu_text("quit"), "Quit");
  EXPECT_EQ(tray_->tooltip(), version_label());
}

TEST_F(TraySyncTest, AFailedImageIsSetAgainAtTheNextApply) {
  add_tray();
  tray_->fail("set_icon", "image refused");
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(errors(),
            std::vector<std::string>{"Failed to update tray icon 'tray/tray_idle.png': image refused"});
  EXPECT_EQ(tray_->icon(), std::filesystem::path());

  tray_->fail("set_icon", std::nullopt);
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(tray_->icon(), resource("tray/tray_idle.png"));
  ASSERT_EQ(debugs().size(), 2u);
  EXPECT_TRUE(debugs()[1].starts_with("tray apply: icon=tray/tray_idle.png menu=unchanged")) << debugs()[1];
}

TEST_F(TraySyncTest, AFailedTooltipStillCountsTheMenuAsApplied) {
  add_tray();
  tray_->fail("set_tooltip", "tooltip refused");
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to set tray tooltip: tooltip refused"});
  sync_tray_state(app_);
  loop_->run_pending();
  EXPECT_EQ(traces(), std::vector<std::string>{"tray apply: nothing changed"});
}

TEST_F(TraySyncTest, AnEndedMainLoopIsReportedAndTheNextRequestDispatchesAgain) {
  add_tray();
  loop_->quit();
  sync_tray_state(app_);
  sync_tray_state(app_);
  EXPECT_EQ(errors(), std::vector<std::string>(
                          2, "Failed to dispatch tray update to the main thread: the main loop has ended"));
  EXPECT_TRUE(traces().empty()) << "the failed dispatch cleared the queued flag";
}

}  // namespace
}  // namespace quorvel::ui::tray
