#include <filesystem>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "input/paste/paste_facilities.h"
#include "paste_fakes.h"
#include "settings/settings_store.h"

namespace quorvel::input {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class PasteFacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvel-paste-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    settings::SettingsContext context;
    context.store_path = settings::settings_store_path(std::nullopt, dir_);
    context.keys = std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    app_.manage(std::make_shared<settings::SettingsContext>(context));
    clipboard_->set(text_content("before"));
    ReliablePasteTimings timings;
    timings.chord.hold = 0ms;
    auto reliable = std::make_shared<ReliablePaste>(
        clipboard_, [](std::function<void()> job) { job(); return true; }, clock_, timings);
    app_.manage(std::make_shared<PasteFacilities>(PasteFacilities{clipboard_, reliable, [] { return kUsVCode; }, clock_}));
  }
  void TearDown() override {
    app_.shutdown();
    settings::flush_settings_store();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<MemoryClipboard> clipboard_ = std::make_shared<MemoryClipboard>();
};

TEST_F(PasteFacilitiesTest, PastesWithTheStoredSettings) {
  auto input = std::make_shared<KeyboardInputState>();
  auto keyboard = std::make_unique<RecordingKeyboard>();
  auto* keys = keyboard.get();
  input->keyboard = std::move(keyboard);
  app_.manage(input);
  settings::update_settings(app_, [](settings::AppSettings& s) {
    s.paste_method = settings::PasteMethod::ShiftInsert;
    s.append_trailing_space = true;
  });
  std::optional<PasteMiss> miss{PasteMiss{"not run"}};
  std::thread paste([&] { miss = paste_transcript(app_, "hello"); });
  clock_->wait_for_waiters(2);  // the read wait and the settle thread
  EXPECT_EQ(clipboard_->read_text(), "hello ");
  paste.join();
  EXPECT_EQ(miss, std::nullopt);
  EXPECT_EQ(keys->actions(), (std::vector<std::string>{"press Shift", "click 118", "release Shift"}));
}

TEST_F(PasteFacilitiesTest, WithoutSyntheticInputTheTextIsWrittenAndTheKeystrokeFails) {
  settings::update_settings(app_, [](settings::AppSettings& s) { s.paste_delay_ms = 0; });
  EXPECT_EQ(paste_transcript(app_, "hello"), PasteMiss::failed("the synthetic keyboard input is not initialised"));
  EXPECT_EQ(clipboard_->content(), text_content("hello")) << "the text stays for the person to paste";

  EXPECT_FALSE(write_clipboard_text(app_, ""));
  EXPECT_EQ(clipboard_->content(), text_content("")) << "an empty text is written like any other";
}

TEST(PasteFacilitiesMissing, WithoutAClipboardPastesAndCopiesFailWithoutStopping) {
  core::AppHandle app = core::AppHandle::create();
  EXPECT_EQ(paste_transcript(app, "hello"), PasteMiss::failed("the clipboard is not available"));
  EXPECT_EQ(write_clipboard_text(app, "hello"), "Failed to write to clipboard: the clipboard is not available");
  app.shutdown();
}

}  // namespace
}  // namespace quorvel::input
