// The dispatcher's own commands through the production registrations: battery detection, the
// portable-mode answer, the three folder openers and the model-load status.
#include "commands/inline_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>

#include "commands/command_dispatcher.h"
#include "commands/path_opener.h"
#include "commands/portable_mode_state.h"
#include "core/json.h"
#include "support/temp_folder.h"
#include "support/manager_fixture.h"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::CommandOutcome;

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

CommandOutcome run(const core::CommandRegistry& registry, const core::AppHandle& app, const std::string& command) {
  CommandDispatcher dispatcher(registry);
  std::promise<CommandOutcome> reply;
  EXPECT_TRUE(dispatcher.dispatch(core::Invocation{command, json::parse("{}"), std::nullopt, "main", app},
                                  [&](CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
  return reply.get_future().get();
}

class FakeOpener final : public PathOpener {
 public:
  void open_path(const std::string& path) override {
    opened.push_back(path);
    if (failure) throw std::runtime_error(*failure);
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

class InlineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_inline_commands(registry_, {.power_supply_dir = supplies()}); }
  fs::path supplies() const { return home_.path() / "power_supply"; }
  CommandOutcome run(const std::string& command) { return commands::run(registry_, app_, command); }

  test_support::TempFolder home_;
  core::AppHandle app_ = core::AppHandle::create();
  core::CommandRegistry registry_;
};

TEST_F(InlineCommandsTest, LaptopWhenASystemBatteryIsListed) {
  const struct {
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    bool laptop;
  } cases[] = {
      {{{"BAT0/type", "Battery\n"}, {"AC/type", "Mains\n"}}, true},
      {{{"AC/type", "Mains\n"}}, false},
      // A wireless mouse's battery is the device's, not the computer's.
      {{{"hidpp_battery_0/type", "Battery\n"}, {"hidpp_battery_0/scope", "Device\n"}}, false},
      {{{"BAT1/type", "Battery"}, {"BAT1/scope", "System\n"}}, true},
      {{}, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(supplies());
    fs::create_directories(supplies());
    for (const auto& [file, text] : c.files) write_text(supplies() / file, text);
    const CommandOutcome outcome = run("is_laptop");
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.value, c.laptop);
  }
  fs::remove_all(supplies());
  const CommandOutcome missing = run("is_laptop");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(InlineCommandsTest, PortableOnlyWhenTheProbeFoundADataFolder) {
  EXPECT_EQ(run("is_portable").value, false);
  app_.manage(std::make_shared<PortableModeState>(PortableModeState{home_.path() / "Data"}));
  EXPECT_EQ(run("is_portable").value, true);
  core::AppHandle other = core::AppHandle::create();
  other.manage(std::make_shared<PortableModeState>());
  EXPECT_EQ(commands::run(registry_, other, "is_portable").value, false);
}

TEST_F(InlineCommandsTest, FolderOpenersOpenTheirFolderOrSayWhyNot) {
  // Without the folder hooks start-up sets, the folders cannot be determined.
  EXPECT_EQ(run("open_log_dir").error.rfind("Failed to get log directory: ", 0), 0u);
  EXPECT_EQ(run("open_app_data_dir").error.rfind("Failed to get app data directory: ", 0), 0u);
  EXPECT_EQ(run("open_recordings_folder").error.rfind("Failed to get app data directory: ", 0), 0u);
  app_.set_paths({.app_data_dir = [this] { return home_.path() / "data"; },
                  .app_log_dir = [this] { return home_.path() / "logs"; }});
  EXPECT_EQ(run("open_log_dir").error, core::missing_state_text("opener", "open_log_dir"));
  auto opener = std::make_shared<FakeOpener>();
  app_.manage<PathOpener>(opener);
  const struct {
    std::string command;
    fs::path folder;
    std::string failure;
  } cases[] = {
      {"open_log_dir", home_.path() / "logs", "Failed to open log directory: boom"},
      {"open_app_data_dir", home_.path() / "data", "Failed to open app data directory: boom"},
      {"open_recordings_folder", home_.path() / "data" / "recordings", "Failed to open recordings folder: boom"},
  };
  for (const auto& c : cases) {
    opener->opened.clear();
    opener->failure.reset();
    const CommandOutcome opened = run(c.command);
    EXPECT_TRUE(opened.ok) << opened.error;
    EXPECT_TRUE(opened.value.is_null());
    EXPECT_EQ(opener->opened, std::vector<std::string>{c.folder.string()});
    opener->failure = "boom";
    EXPECT_EQ(run(c.command).error, c.failure);
  }
}

// A bound far beyond any dispatch: a caller held by the opener fails after it, not at CTest's timeout.
constexpr std::chrono::seconds kFailureBound{10};

// An opener whose handler starts in the foreground: it returns once the test lets it, or after the
// failure bound.
class SlowOpener final : public PathOpener {
 public:
  void open_path(const std::string&) override {
    released_.wait_for(kFailureBound);
    finished = true;
  }
  void release() { released.set_value(); }
  std::atomic<bool> finished = false;

 private:
  std::promise<void> released;
  std::shared_future<void> released_ = released.get_future().share();
};

TEST_F(InlineCommandsTest, AFolderOpenerThatTakesItsTimeDoesNotHoldTheCaller) {
  app_.set_paths({.app_data_dir = [this] { return home_.path() / "data"; },
                  .app_log_dir = [this] { return home_.path() / "logs"; }});
  auto opener = std::make_shared<SlowOpener>();
  app_.manage<PathOpener>(opener);
  CommandDispatcher dispatcher(registry_);
  std::promise<CommandOutcome> reply;
  std::future<CommandOutcome> replied = reply.get_future();
  // The page's call returns on the calling (main) thread while the opener still runs.
  ASSERT_TRUE(dispatcher.dispatch(core::Invocation{"open_log_dir", json::parse("{}"), std::nullopt, "main", app_},
                                  [&](CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
  EXPECT_FALSE(opener->finished) << "the call returned only after the opener had finished";
  opener->release();
  ASSERT_EQ(replied.wait_for(kFailureBound), std::future_status::ready) << "no reply once the opener returned";
  const CommandOutcome outcome = replied.get();
  EXPECT_TRUE(outcome.ok) << outcome.error;
}

TEST(ProgramPathOpenerTest, RunsTheProgramWithThePathAndReportsItsFailure) {
  test_support::TempFolder home;
  const fs::path script = home.path() / "opener";
  const fs::path seen = home.path() / "seen";
  write_text(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);

  ProgramPathOpener opener(script);
  opener.open_path("/some folder/with space");
  std::ifstream in(seen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "/some folder/with space");

  write_text(script, "#!/bin/sh\nexit 3\n");
  try {
    opener.open_path("/x");
    ADD_FAILURE() << "a failing opener must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), script.string() + " exited with status 3");
  }
  ProgramPathOpener absent(home.path() / "no-such-opener");
  try {
    absent.open_path("/x");
    ADD_FAILURE() << "a missing opener must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "failed to start " + (home.path() / "no-such-opener").string() +
                                         ": No such file or directory");
  }
}

TEST(ProgramPathOpenerTest, AHandlerThatStaysOpenDoesNotHoldTheCaller) {
  test_support::TempFolder home;
  const fs::path script = home.path() / "opener";
  const fs::path hold = home.path() / "hold";
  const fs::path ended = home.path() / "ended";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // Like xdg-open running a file manager in the foreground: it ends only when the test lets it.
  write_text(script, "#!/bin/sh\nread line < '" + hold.string() + "'\ntouch '" + ended.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);

  ProgramPathOpener opener(script, std::chrono::milliseconds(50));
  opener.open_path("/some folder");
  EXPECT_FALSE(fs::exists(ended)) << "it returned while the handler still runs";

  std::ofstream(hold) << "done\n";  // opens once the handler reads; it then ends and is reaped
}

class ModelLoadStatusTest : public managers::transcription::testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    register_inline_commands(registry_);
  }
  core::CommandRegistry registry_;
};

TEST_F(ModelLoadStatusTest, TellsWhetherAndWhichModelIsLoaded) {
  EXPECT_EQ(run(registry_, app_, "get_model_load_status").error,
            core::missing_state_text("transcriptionManager", "get_model_load_status"));
  add_worker_model("m");
  start();
  app_.manage(manager_);
  EXPECT_EQ(run(registry_, app_, "get_model_load_status").value.dump(), R"({"is_loaded":false,"current_model":null})");
  ASSERT_TRUE(manager_->load_model("m"));
  EXPECT_EQ(run(registry_, app_, "get_model_load_status").value.dump(), R"({"is_loaded":true,"current_model":"m"})");
}

}  // namespace
}  // namespace quorvel::commands
