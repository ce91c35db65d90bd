// A dictation's text delivered the way start-up sets pasting up in a Wayland session: the
// compositor's clipboard, the reliable paste and the virtual keyboard, into a native GTK window.

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/log_capture.h"
#include "core/main_loop.h"
#include "input/paste/paste_facilities.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "testing/prerequisites.h"
#include "wayland/wayland_desktop.h"
#include "wayland_test_support.h"

namespace quorvel::platform::wayland {
namespace {

// A main loop on a thread of its own that counts the jobs it has run.
class JobCountingLoop final : public core::MainLoop {
 public:
  JobCountingLoop() : thread_([this] { inner_.run(); }) {}
  ~JobCountingLoop() override {
    inner_.quit();
    thread_.join();
  }
  bool post(std::function<void()> fn) override {
    return inner_.post([this, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mutex_);
      ++ran_;
      changed_.notify_all();
    });
  }
  bool is_main_thread() const override { return inner_.is_main_thread(); }
  void run() override {}
  void quit() override {}
  bool wait_for_jobs(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ran_ >= count; });
  }

 private:
  core::PlainMainLoop inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int ran_ = 0;
  std::thread thread_;
};

class WaylandDictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(testing::shared_compositor_failure());
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
    auto opened = open_wayland_desktop(app_, "", "");
    ASSERT_EQ(opened.index(), 0u) << std::get<1>(opened);
    desktop_ = std::get<0>(opened);
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }
  void install(const WaylandPasteOptions& options = {}) {
    ASSERT_EQ(install_wayland_paste_facilities(app_, *desktop_, options), std::nullopt);
    ASSERT_EQ(initialize_wayland_keyboard_input(app_, *desktop_), std::nullopt);
  }

  test_support::TempFolder folder_;
  std::shared_ptr<JobCountingLoop> loop_ = std::make_shared<JobCountingLoop>();
  core::AppHandle app_ = core::AppHandle::create({.main_loop = loop_});
  std::shared_ptr<WaylandDesktop> desktop_;
};

// Data control names no reader, so the field's read cannot be told from a clipboard manager's:
// the paste counts, and the dictation stays on the clipboard rather than being taken back.
TEST_F(WaylandDictationTest, ADictationArrivesInTheFocusedTextFieldAndStaysOnTheClipboard) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  install();
  ASSERT_TRUE(testing::copy_with_wl_copy("the user's own text"));

  testing::TextField field;
  QUORVEL_REQUIRE(field.start());
  ASSERT_TRUE(field.wait_for("focused", std::chrono::seconds(10))) << "the field has the keyboard focus";
  std::optional<FocusedToplevel> front;
  for (int i = 0; i < 100 && !(front = desktop_->focused()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(front) << "the compositor tells which window has the focus";
  EXPECT_EQ(front->app_id, "quorvel-text-field");
  EXPECT_EQ(front->title, "Quorvel text field");
  EXPECT_LT(front->id, 0);
  EXPECT_EQ(desktop_->toplevels->frontmost_pid(), front->id);
  EXPECT_TRUE(desktop_->toplevels->is_running(front->id));

  EXPECT_EQ(input::paste_transcript(app_, "hello from a dictation"), std::nullopt) << "the field read the text";
  EXPECT_EQ(field.text_after(std::chrono::milliseconds(1500)), "hello from a dictation");
  const auto shot = std::filesystem::path(QUORVEL_SCREENSHOT_DIR) / "wayland_dictation.png";
  EXPECT_TRUE(testing::shared_compositor().screenshot(shot)) << shot;

  ASSERT_TRUE(loop_->wait_for_jobs(1)) << "the finish runs on the main thread";
  EXPECT_EQ(testing::paste_with_wl_paste(), "hello from a dictation");
  EXPECT_TRUE(capture->contains(core::log::Level::Warn,
                                "[reliable-paste] the reader of the transcript cannot be told apart from other "
                                "programs; the transcript stays on the clipboard"));
  EXPECT_FALSE(capture->contains(core::log::Level::Info, "[reliable-paste] restored previous clipboard"));

  field.stop();
  for (int i = 0; i < 100 && desktop_->toplevels->is_running(front->id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(desktop_->toplevels->is_running(front->id)) << "a closed window is gone";
}

TEST_F(WaylandDictationTest, APasteNobodyReadsLeavesTheDictationOnTheClipboard) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  WaylandPasteOptions options;
  options.reliable.read_wait = std::chrono::milliseconds(300);
  install(options);
  ASSERT_TRUE(testing::copy_with_wl_copy("the user's own text"));
  EXPECT_EQ(desktop_->focused(), std::nullopt) << "no window has the focus";

  EXPECT_EQ(input::paste_transcript(app_, "nobody pastes this"), input::PasteMiss{"not_read"});
  ASSERT_TRUE(loop_->wait_for_jobs(1)) << "the transaction has settled";
  EXPECT_EQ(testing::paste_with_wl_paste(), "nobody pastes this");
  EXPECT_TRUE(capture->contains(core::log::Level::Info,
                                "[reliable-paste] the transcript was not read; leaving it on the clipboard"));
}

}  // namespace
}  // namespace quorvel::platform::wayland
