// The real `quorvel` desktop start on a private X display and session bus with a tray host of the
// test's own. Readiness is the start-up's last log line; windows are looked up on the display,
// the tray item over D-Bus as a tray host sees it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/testing/private_pulse_server.h"
#include "quorvel/version.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "shell/tests/running_program.h"
#include "shell/tests/text_file.h"
#include "support/temp_folder.h"
#include "testing/command.h"
#include "testing/daemon_process.h"
#include "testing/prerequisites.h"
#include "testing/private_display.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::testing::run_command;

const fs::path kBinary = QUORVEL_BINARY;
const std::string kPython = "/usr/bin/python3";
const std::string kWatcher = std::string(QUORVEL_DESKTOP_TEST_DIR) + "/fake_status_notifier_watcher.py";
const std::string kTrayProbe = std::string(QUORVEL_DESKTOP_TEST_DIR) + "/tray_probe.py";
const fs::path kTinyGigaam = QUORVEL_TINY_GIGAAM_DIR;
constexpr const char* kReady = "[quorvel_lib] Desktop start-up complete";

class DesktopStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(platform::testing::missing_tools({kPython, "xdotool", "import", "timeout"}));
    QUORVEL_REQUIRE(display_.start());
    if (tray_host_) {
      ASSERT_EQ(watcher_.start({kPython, kWatcher, "{fd}"}, std::chrono::seconds(30)), "ready") << watcher_.error();
    }
    environment_["DISPLAY"] = display_.display();
    environment_["DBUS_SESSION_BUS_ADDRESS"] = display_.bus_address();
    environment_["GDK_BACKEND"] = "x11";
    environment_["NO_AT_BRIDGE"] = "1";
    environment_["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    environment_["QUORVEL_LOG"] = "debug";
  }

  // Started and past its set-up step.
  std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kBinary.string());
    auto program = std::make_unique<RunningProgram>(kBinary, arguments, environment_);
    EXPECT_TRUE(program->wait_for_line(kReady)) << program->output();
    return program;
  }

  ProcessResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kBinary.string());
    return run_process(kBinary, arguments, environment_);
  }

  static bool visible(const std::string& title) {
    return run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}).ok();
  }
  // Waits until a window of that title is mapped.
  static bool becomes_visible(const std::string& title) {
    return run_command({"timeout", "30", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"})
        .ok();
  }

  // "registered <sender> <path>" from the tray host.
  std::pair<std::string, std::string> registered_item() {
    const auto line = watcher_.read_line(std::chrono::seconds(30));
    EXPECT_TRUE(line) << watcher_.error();
    std::istringstream words(line.value_or(""));
    std::string word, sender, path;
    words >> word >> sender >> path;
    EXPECT_EQ(word, "registered");
    return {sender, path};
  }

  std::string tray_probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kPython, kTrayProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_command(argv);
    EXPECT_TRUE(result.ok()) << result.err;
    std::string out = result.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  bool tray_host_ = true;
  test_support::TempFolder root_;
  PrivateHome home_{root_.path(), {.logging_off = false}};
  std::map<std::string, std::string> environment_ = home_.environment();
  platform::testing::PrivateDisplay display_;
  platform::testing::DaemonProcess watcher_;
};

TEST_F(DesktopStartTest, AHiddenStartWithATrayIsDrivenFromOutsideAndQuitsFromTheTray) {
  auto program = start({"--start-hidden"});
  ASSERT_FALSE(HasFailure());

  EXPECT_THAT(program->output(), HasSubstr("Starting hidden with tray available: launching as Accessory"));
  EXPECT_THAT(read_file(home_.log_file()), HasSubstr("[quorvel_lib::signal_handle] Signal handlers registered (SIGUSR1, SIGUSR2)"));
  const auto stored = nlohmann::json::parse(read_file(home_.app_data() / "settings_store.json"));
  EXPECT_EQ(stored["settings"].size(), 81u);

  const auto [sender, path] = registered_item();
  EXPECT_EQ(tray_probe({"property", sender, path, "Title"}), std::string("Quorvel v") + kVersion);
  EXPECT_FALSE(visible("Quorvel"));
  EXPECT_FALSE(visible("Recording"));

  // A signal toggles plain dictation and does not end the program; without the data consent the
  // dictation does not start.
  ASSERT_EQ(::kill(program->pid(), SIGUSR2), 0);
  EXPECT_TRUE(program->wait_for_line("[quorvel_lib::signal_handle] Received SIGUSR2")) << program->output();
  EXPECT_TRUE(program->wait_for_line("Not starting recording: consent_required")) << program->output();

  // Later launches hand their command line over and end at once.
  const auto toggle = run({"--toggle-post-process"});
  EXPECT_EQ(toggle.status, 0) << toggle.out << toggle.err;
  EXPECT_TRUE(program->wait_for_line("Second launch: toggle transcription with post-processing"))
      << program->output();
  const auto show = run({});
  EXPECT_EQ(show.status, 0) << show.out << show.err;
  EXPECT_TRUE(program->wait_for_line("Second launch: show the main window")) << program->output();
  EXPECT_TRUE(becomes_visible("Quorvel"));

  std::string shots = (fs::temp_directory_path() / "quorvel-desktop-shot-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(shots.data()));
  const auto shot = run_command({"import", "-window", "root", shots + "/desktop.png"});
  EXPECT_TRUE(shot.ok()) << shot.err;
  std::cout << "screenshot: " << shots << "/desktop.png\n";

  tray_probe({"click", sender, path, "Quit"});
  EXPECT_EQ(program->wait_for_exit(), 0) << program->output();
}

TEST_F(DesktopStartTest, WithoutATrayAHiddenStartShowsTheMainWindow) {
  auto program = start({"--start-hidden", "--no-tray"});
  ASSERT_FALSE(HasFailure());
  EXPECT_THAT(program->output(), Not(HasSubstr("Starting hidden with tray available")));
  EXPECT_TRUE(becomes_visible("Quorvel"));
}

class DesktopStartWithoutTrayHostTest : public DesktopStartTest {
 protected:
  DesktopStartWithoutTrayHostTest() { tray_host_ = false; }
};

TEST_F(DesktopStartWithoutTrayHostTest, AHiddenStartShowsTheMainWindowAndRunsOn) {
  auto program = start({"--start-hidden"});
  ASSERT_FALSE(HasFailure());
  EXPECT_THAT(program->output(), HasSubstr("No tray host is running (no StatusNotifierWatcher on the session bus); "
                                           "starting as with --no-tray"));
  EXPECT_THAT(program->output(), Not(HasSubstr("Starting hidden with tray available")));
  EXPECT_TRUE(becomes_visible("Quorvel"));
  // Past the moment the tray library would have put up an icon of its own.
  EXPECT_TRUE(program->wait_for_line("No tray host is running; the tray icon appears once one starts"))
      << program->output();
  const auto second = run({"--toggle-post-process"});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(program->wait_for_line("Second launch: toggle transcription with post-processing"))
      << program->output();
  EXPECT_EQ(program->stop(SIGTERM), 128 + SIGTERM);
}

TEST_F(DesktopStartTest, AHistoryDatabaseFromANewerVersionStopsTheStart) {
  fs::create_directories(home_.app_data());
  const auto made = run_command({kPython, "-c",
                                 "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                 "c.execute('PRAGMA user_version=999'); c.commit()",
                                 (home_.app_data() / "history.db").string()});
  ASSERT_TRUE(made.ok()) << made.err;

  const auto result = run({"--no-tray"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Failed to initialize history manager: "));
  EXPECT_THAT(read_file(home_.log_file()), HasSubstr("[ERROR][quorvel_lib] Failed to initialize history manager: "));
  EXPECT_THAT(result.out, Not(HasSubstr(kReady)));
  // The settings store was written whole before the stop.
  EXPECT_TRUE(nlohmann::json::accept(read_file(home_.app_data() / "settings_store.json")));
}

// A dictation of the running program: started by a signal, recorded from the PulseAudio default
// source (the monitor of a sink the test plays speech into), stopped by a second launch,
// transcribed by the local model and saved in history.
class DesktopDictationTest : public DesktopStartTest {
 protected:
  void SetUp() override {
    DesktopStartTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVEL_START_PULSE(pulse_, {"module-null-sink sink_name=quorvel_mic rate=16000 channels=1"});
    ASSERT_TRUE(pulse_.set_default_source("quorvel_mic.monitor")) << pulse_.log();
    const fs::path cookie = pulse_.root() / "home" / ".config" / "pulse" / "cookie";
    ASSERT_TRUE(fs::exists(cookie)) << pulse_.log();
    for (const char* variable : {"PULSE_SERVER", "PULSE_CLIENTCONFIG"}) environment_[variable] = ::getenv(variable);
    environment_["PULSE_COOKIE"] = cookie.string();

    fs::create_directories(home_.models());
    fs::copy_file(kTinyGigaam / "tiny-gigaam-ctc.gguf", home_.models() / "tiny-gigaam-ctc.gguf");
    std::ofstream(home_.app_data() / "settings_store.json") << R"({"settings": {
        "selected_model": "tiny-gigaam-ctc", "speech_provider": "local", "cleanup_enabled": false,
        "history_enabled": true, "onboarding_completed": true}})";
  }

  // The transcripts of the history rows, oldest first.
  std::string history_texts() {
    const auto rows = run_command({kPython, "-c",
                                   "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                   "print('|'.join(r[0] for r in c.execute("
                                   "'SELECT transcription_text FROM transcription_history ORDER BY id')))",
                                   (home_.app_data() / "history.db").string()});
    EXPECT_TRUE(rows.ok()) << rows.err;
    std::string out = rows.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  audio::testing::PrivatePulseServer pulse_;
};

TEST_F(DesktopDictationTest, ASignalStartsADictationThatASecondLaunchStopsAndHistoryKeeps) {
  const nlohmann::json reference =
      nlohmann::json::parse(read_file(kTinyGigaam / "reference" / "reference.json"))["utterances"][1];
  auto program = start({"--start-hidden"});
  ASSERT_FALSE(HasFailure());

  ASSERT_EQ(::kill(program->pid(), SIGUSR2), 0);
  ASSERT_TRUE(program->wait_for_line("Microphone is receiving samples; recording is ready")) << program->output();
  ASSERT_TRUE(pulse_.play("quorvel_mic", kTinyGigaam / "reference" / reference["wav"].get<std::string>()))
      << pulse_.log();

  const auto toggle = run({"--toggle-transcription"});
  EXPECT_EQ(toggle.status, 0) << toggle.out << toggle.err;
  ASSERT_TRUE(program->wait_for_line("Saved history entry with id")) << program->output();
  // The words after the first, which the start of the recording can shorten.
  const std::string transcript = reference["transcript"].get<std::string>();
  EXPECT_THAT(history_texts(), HasSubstr(transcript.substr(transcript.find(' ') + 1)));
  EXPECT_THAT(program->output(), Not(HasSubstr("No dictation pipeline is installed")));
}

}  // namespace
}  // namespace quorvel::shell
