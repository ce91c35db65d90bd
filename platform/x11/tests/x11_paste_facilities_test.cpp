// Pasting set up the way start-up does it: the clipboard owner, the reliable paste and XTest
// input registered on an application, then used through the application handle.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/log_capture.h"
#include "core/main_loop.h"
#include "input/paste/paste_facilities.h"
#include "settings/provider_keys.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/temp_folder.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"
#include "testing/xvfb_display.h"
#include "x11/x11_paste_facilities.h"
#include "x11_test_input.h"

namespace quorvel::platform::x11 {
namespace {

using quorvel::platform::testing::XvfbDisplay;
using quorvel::platform::x11::testing::FocusedWindow;
using quorvel::platform::x11::testing::kControlL;
using quorvel::platform::x11::testing::kSpace;
using quorvel::platform::x11::testing::PastingWindow;

// A plain main loop on a thread of its own that counts the jobs it has run.
class CountingMainLoop final : public core::MainLoop {
 public:
  CountingMainLoop() : thread_([this] { inner_.run(); }) {}
  ~CountingMainLoop() override {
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

class X11PasteFacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_START_XVFB_OR_SKIP(xvfb_);
    QUORVEL_REQUIRE(platform::testing::missing_tools({"xclip"}));
    app_.manage(std::make_shared<settings::SettingsContext>(settings::SettingsContext{
        .store_path = folder_.path() / "settings_store.json",
        .keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>())}));
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
  }

  std::string xclip(const std::string& arguments) {
    const std::string command =
        "xclip -display " + xvfb_.name() + " -selection clipboard " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }

  XvfbDisplay xvfb_;
  test_support::TempFolder folder_;
  std::shared_ptr<CountingMainLoop> loop_ = std::make_shared<CountingMainLoop>();
  core::AppHandle app_ = core::AppHandle::create({.main_loop = loop_});
};

TEST_F(X11PasteFacilitiesTest, PastesThroughTheRegisteredFacilitiesAndRestoresOnTheMainThread) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  ASSERT_EQ(install_x11_paste_facilities(app_, xvfb_.name()), std::nullopt);
  const auto facilities = app_.try_state<input::PasteFacilities>();
  ASSERT_TRUE(facilities);
  EXPECT_EQ(install_x11_paste_facilities(app_, xvfb_.name()), std::nullopt);
  EXPECT_EQ(app_.try_state<input::PasteFacilities>(), facilities) << "the first registration stays";

  using Init = std::variant<KeyboardInputInit, std::string>;
  EXPECT_EQ(initialize_x11_keyboard_input(app_, xvfb_.name()), Init(KeyboardInputInit::Created));
  const auto input = app_.try_state<input::KeyboardInputState>();
  ASSERT_TRUE(input);
  EXPECT_EQ(initialize_x11_keyboard_input(app_, xvfb_.name()), Init(KeyboardInputInit::AlreadyInitialized));
  EXPECT_EQ(app_.try_state<input::KeyboardInputState>(), input);

  ASSERT_EQ(input::write_clipboard_text(app_, "previous"), std::nullopt);
  EXPECT_EQ(xclip("-o"), "previous");

  PastingWindow target(xvfb_.name());
  std::optional<input::PasteMiss> miss{input::PasteMiss{"not run"}};
  std::thread paste([&] { miss = input::paste_transcript(app_, "hello"); });
  EXPECT_EQ(target.wait_for_paste(), "hello");
  paste.join();
  EXPECT_EQ(miss, std::nullopt);
  ASSERT_TRUE(loop_->wait_for_jobs(1)) << "the finish runs on the main thread";
  EXPECT_EQ(xclip("-o"), "previous");
  EXPECT_TRUE(capture->contains(core::log::Level::Info, "[reliable-paste] restored previous clipboard"));
}

TEST_F(X11PasteFacilitiesTest, AWindowThatNeverReadsLeavesTheDictationOnTheClipboard) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  X11PasteOptions options;
  options.reliable.read_wait = std::chrono::milliseconds(300);
  ASSERT_EQ(install_x11_paste_facilities(app_, xvfb_.name(), options), std::nullopt);
  ASSERT_EQ(initialize_x11_keyboard_input(app_, xvfb_.name()).index(), 0u);
  ASSERT_EQ(input::write_clipboard_text(app_, "previous"), std::nullopt);

  FocusedWindow target(xvfb_.name());
  EXPECT_EQ(input::paste_transcript(app_, "hello"), input::PasteMiss{"not_read"});
  ASSERT_TRUE(loop_->wait_for_jobs(1)) << "the transaction has settled";
  EXPECT_EQ(xclip("-o"), "hello") << "the previous content is not restored over the dictation";
  EXPECT_TRUE(capture->contains(core::log::Level::Info,
                                "[reliable-paste] the transcript was not read; leaving it on the clipboard"));
  // The keystroke did reach the window, which simply does not paste.
  input::KeyboardInputState& input = *app_.state<input::KeyboardInputState>();
  ASSERT_EQ(input.keyboard->click(kSpace), std::nullopt);
  const std::vector<unsigned> presses = target.presses_until(kSpace, std::chrono::seconds(5));
  EXPECT_NE(std::find(presses.begin(), presses.end(), kControlL), presses.end());
}

// A clipboard manager that reads every new clipboard (quorvel_clipboard_manager_reader): its read
// after the keystroke is no paste, while the target's own read still is.
TEST_F(X11PasteFacilitiesTest, OnlyTheTargetsReadConfirmsAPaste) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  platform::testing::DaemonProcess manager;
  ASSERT_EQ(manager.start({QUORVEL_CLIPBOARD_MANAGER_READER, xvfb_.name(), "{fd}"}, std::chrono::seconds(10)),
            "watching")
      << manager.error();
  X11PasteOptions options;
  options.reliable.read_wait = std::chrono::milliseconds(500);
  ASSERT_EQ(install_x11_paste_facilities(app_, xvfb_.name(), options), std::nullopt);
  ASSERT_EQ(initialize_x11_keyboard_input(app_, xvfb_.name()).index(), 0u);
  ASSERT_EQ(input::write_clipboard_text(app_, "previous"), std::nullopt);

  {
    FocusedWindow target(xvfb_.name());  // takes the keystroke and does not paste
    EXPECT_EQ(input::paste_transcript(app_, "hello"), input::PasteMiss{"not_read"});
    EXPECT_EQ(manager.read_line(std::chrono::seconds(10)), "read hello") << manager.error();
    ASSERT_TRUE(loop_->wait_for_jobs(1));
    EXPECT_EQ(xclip("-o"), "hello") << "the dictation stays, the old clipboard does not come back over it";
    EXPECT_TRUE(capture->contains(core::log::Level::Info,
                                  "[reliable-paste] another program read the transcript; that does not confirm the paste"));
  }
  {
    PastingWindow target(xvfb_.name());
    std::optional<input::PasteMiss> miss{input::PasteMiss{"not run"}};
    std::thread paste([&] { miss = input::paste_transcript(app_, "second"); });
    EXPECT_EQ(target.wait_for_paste(), "second");
    paste.join();
    EXPECT_EQ(miss, std::nullopt);
    EXPECT_EQ(manager.read_line(std::chrono::seconds(10)), "read second") << manager.error();
    ASSERT_TRUE(loop_->wait_for_jobs(2));
    EXPECT_EQ(xclip("-o"), "hello") << "a confirmed paste gives the clipboard back";
  }
}

// Without a focused window the reader cannot be named: a read counts, and the text stays.
TEST_F(X11PasteFacilitiesTest, AReaderThatCannotBeToldApartLeavesTheTextOnTheClipboard) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  ASSERT_EQ(install_x11_paste_facilities(app_, xvfb_.name()), std::nullopt);
  ASSERT_EQ(initialize_x11_keyboard_input(app_, xvfb_.name()).index(), 0u);
  ASSERT_EQ(input::write_clipboard_text(app_, "previous"), std::nullopt);
  Display* display = XOpenDisplay(xvfb_.name().c_str());
  ASSERT_TRUE(display);
  XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);

  std::optional<input::PasteMiss> miss{input::PasteMiss{"not run"}};
  std::atomic<bool> done{false};
  std::thread paste([&] {
    miss = input::paste_transcript(app_, "kept");
    done = true;
  });
  std::string read;
  while (!done) read = xclip("-o");  // reads, from an unnamed window, while the paste waits for one
  paste.join();
  EXPECT_EQ(read, "kept");
  EXPECT_EQ(miss, std::nullopt);
  ASSERT_TRUE(loop_->wait_for_jobs(1));
  EXPECT_EQ(xclip("-o"), "kept");
  EXPECT_TRUE(capture->contains(core::log::Level::Warn,
                                "[reliable-paste] the reader of the transcript cannot be told apart from other "
                                "programs; the transcript stays on the clipboard"));
}

TEST_F(X11PasteFacilitiesTest, AnUnreachableDisplayRegistersNothing) {
  EXPECT_EQ(install_x11_paste_facilities(app_, ":9873"), "Cannot open the X display ':9873'");
  EXPECT_FALSE(app_.try_state<input::PasteFacilities>());
  using Init = std::variant<KeyboardInputInit, std::string>;
  EXPECT_EQ(initialize_x11_keyboard_input(app_, ":9873"), Init(std::string("Cannot open the X display ':9873'")));
  EXPECT_FALSE(app_.try_state<input::KeyboardInputState>());
}

}  // namespace
}  // namespace quorvel::platform::x11
