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
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/testing/private_pulse_server.h"
#include "core/json_value.h"
#include "platform/keychain/testing/private_secret_service.h"
#include "private_compositor.h"
#include "test_portal.h"
#include "quorvel/version.h"
#include "shell/tests/desktop_session.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "shell/tests/running_program.h"
#include "shell/tests/text_file.h"
#include "support/temp_folder.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "testing/scoped_environment.h"
#include "tiny_gigaam_support.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::keychain::testing::run_with_input;
using platform::testing::run_command;

const std::string kPython = "/usr/bin/python3";
const std::string kTrayProbe = std::string(QUORVEL_DESKTOP_TEST_DIR) + "/tray_probe.py";
constexpr const char* kRecorderPrepared = "Recorder ready for the first recording";
const fs::path kTinyGigaam = QUORVEL_TINY_GIGAAM_DIR;

class DesktopStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(platform::testing::missing_tools({"import"}));
    QUORVEL_REQUIRE(session_.start());
  }

  // Started and past its set-up step.
  std::unique_ptr<RunningProgram> start(std::vector<std::string> arguments) {
    std::string output;
    auto program = session_.start_program(std::move(arguments), &output);
    EXPECT_TRUE(program) << output;
    return program;
  }

  ProcessResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), quorvel_binary().string());
    return run_process(quorvel_binary(), arguments, session_.environment());
  }

  static bool visible(const std::string& title) { return window_visible(title); }
  static bool becomes_visible(const std::string& title) { return window_becomes_visible(title); }

  // "registered <sender> <path>" from the tray host.
  std::pair<std::string, std::string> registered_item() {
    const auto item = session_.registered_item(std::chrono::seconds(30));
    EXPECT_TRUE(item) << session_.tray_host_error();
    return item.value_or(std::pair<std::string, std::string>{});
  }

  // The display as `name`.png in a folder of its own, whose path is printed.
  void screenshot(const std::string& name) {
    std::string shots = (fs::temp_directory_path() / "quorvel-desktop-shot-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(shots.data()));
    const std::string file = shots + "/" + name + ".png";
    const auto shot = run_command({"import", "-window", "root", file});
    EXPECT_TRUE(shot.ok()) << shot.err;
    std::cout << "screenshot: " << file << "\n";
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

  test_support::TempFolder root_;
  PrivateHome home_{root_.path(), {.logging_off = false}};
  DesktopSession session_{home_};
};

TEST_F(DesktopStartTest, AHiddenStartWithATrayIsDrivenFromOutsideAndQuitsFromTheTray) {
  auto program = start({"--start-hidden"});
  ASSERT_TRUE(program);

  EXPECT_THAT(program->output(), HasSubstr("Starting hidden with tray available: launching as Accessory"));
  EXPECT_THAT(read_file(home_.log_file()), HasSubstr("[quorvel_lib::signal_handle] Signal handlers registered (SIGUSR1, SIGUSR2)"));
  const auto stored = nlohmann::json::parse(read_file(home_.app_data() / "settings_store.json"));
  EXPECT_EQ(stored["settings"].size(), 82u);

  const auto [sender, path] = registered_item();
  EXPECT_EQ(tray_probe({"property", sender, path, "Title"}), std::string("Quorvel v") + kVersion);
  EXPECT_FALSE(visible("Quorvel"));
  EXPECT_FALSE(visible("Recording"));
  // Built without an update host and key: no update checks, and no tray item for them.
  EXPECT_THAT(program->output(), HasSubstr("This build names no update host and release key: update checks are off"));
  const std::string layout = tray_probe({"layout", sender, path});
  EXPECT_THAT(layout, HasSubstr("Quit"));
  EXPECT_THAT(layout, Not(HasSubstr("Check for Updates")));

  // The start-up looks the microphone up for the first recording but leaves the voice detector
  // to it: an idle program holds no detector session. (The line may come before the start-up's
  // last one, which start() waited for.)
  EXPECT_TRUE(program->output().find(kRecorderPrepared) != std::string::npos || program->wait_for_line(kRecorderPrepared))
      << program->output();
  EXPECT_THAT(program->output(), Not(HasSubstr("VAD backend (")));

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

  screenshot("desktop");

  tray_probe({"click", sender, path, "Quit"});
  EXPECT_EQ(program->wait_for_exit(), 0) << program->output();
}

TEST_F(DesktopStartTest, InAWaylandSessionTheStartTakesTheCompositorsLayers) {
  // The windows stay on the private X display; the dictation's facilities come from sway.
  platform::wayland::testing::PrivateCompositor compositor;
  QUORVEL_REQUIRE(compositor.start());
  auto& environment = session_.environment();
  environment["WAYLAND_DISPLAY"] = compositor.display();
  environment["XDG_RUNTIME_DIR"] = compositor.runtime_dir().string();
  environment["XDG_SESSION_TYPE"] = "wayland";
  auto program = start({});
  ASSERT_TRUE(program);
  const std::string output = program->output();
  EXPECT_THAT(output, HasSubstr("Wayland session: using the compositor's and the desktop portal's facilities"));
  EXPECT_THAT(output, Not(HasSubstr("The compositor's clipboard is not available")));
  EXPECT_THAT(output, Not(HasSubstr("Synthetic key input is not available")));
  EXPECT_THAT(output, Not(HasSubstr("does not tell which window has the focus")));
  // No portal runs on the test's bus: the shortcuts are left to the desktop's keyboard settings.
  EXPECT_THAT(output, HasSubstr("System shortcuts are not available (the desktop portal offers no global shortcuts): "
                                "bind quorvel --toggle-transcription"));
}

// The desktop portal's dialog for the transcribe shortcut, which the page's start of the shortcuts
// asks for, is left waiting: the window shows and answers (closing it hides it to the tray), and
// the tray's Quit ends the program without waiting for the dialog.
TEST_F(DesktopStartTest, AShortcutDialogLeftWaitingHoldsNeitherTheWindowNorTheEnd) {
  platform::wayland::testing::PrivateCompositor compositor;
  QUORVEL_REQUIRE(compositor.start());
  auto& environment = session_.environment();
  // The test's tools and its portal on the session's display and bus again, which the compositor
  // took over.
  platform::testing::ScopedEnvironment session_again;
  session_again.set("DISPLAY", session_.display());
  session_again.set("DBUS_SESSION_BUS_ADDRESS", environment["DBUS_SESSION_BUS_ADDRESS"]);
  platform::wayland::testing::TestPortal portal;
  QUORVEL_REQUIRE(portal.start());
  ASSERT_TRUE(portal.control("HoldDialogs", {"true"}));
  fs::create_directories(home_.app_data());
  std::ofstream(home_.app_data() / "settings_store.json")
      << nlohmann::json{{"settings", {{"onboarding_completed", true}, {"privacy_consent_version", 2}}}}.dump();
  environment["WAYLAND_DISPLAY"] = compositor.display();
  environment["XDG_RUNTIME_DIR"] = compositor.runtime_dir().string();
  environment["XDG_SESSION_TYPE"] = "wayland";
  auto program = start({});
  ASSERT_TRUE(program);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (portal.control("Held") != "(uint32 1,)\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(portal.control("Held"), "(uint32 1,)\n") << "the page did not start the shortcuts";
  const auto [sender, path] = registered_item();
  EXPECT_TRUE(becomes_visible("Quorvel"));
  screenshot("shortcut-dialog-waiting");
  ASSERT_TRUE(close_window("Quorvel"));
  EXPECT_TRUE(window_becomes_hidden("Quorvel")) << "the window waits for the dialog";
  tray_probe({"click", sender, path, "Quit"});
  EXPECT_EQ(program->wait_for_exit(std::chrono::seconds(20)), 0) << "the end waits for the dialog";
  EXPECT_THAT(program->output(), HasSubstr("Couldn't register shortcut 'ctrl+alt+space': The answer to BindShortcuts "
                                           "was not awaited: the application is closing"));
  portal.control("AnswerHeld", {"1"});
}

TEST_F(DesktopStartTest, WithoutATrayAHiddenStartShowsTheMainWindow) {
  auto program = start({"--start-hidden", "--no-tray"});
  ASSERT_TRUE(program);
  EXPECT_THAT(program->output(), Not(HasSubstr("Starting hidden with tray available")));
  EXPECT_TRUE(becomes_visible("Quorvel"));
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
  EXPECT_THAT(result.out, Not(HasSubstr(kDesktopReady)));
  // The settings store was written whole before the stop.
  EXPECT_TRUE(nlohmann::json::accept(read_file(home_.app_data() / "settings_store.json")));
}

TEST_F(DesktopStartTest, AClearTextProviderKeyStaysInTheFileUntilASecretServiceTakesIt) {
  fs::create_directories(home_.app_data());
  const fs::path settings_file = home_.app_data() / "settings_store.json";
  std::ofstream file(settings_file);
  file << R"({"settings": {"post_process_api_keys": {"groq": "gsk-clear"}, "onboarding_completed": true}})";
  file.close();
  ASSERT_TRUE(file) << "the settings file was not written";
  const auto run_once = [&] {
    auto program = start({"--no-tray"});
    if (!program) return;
    EXPECT_TRUE(becomes_visible("Quorvel")) << program->output();
    ASSERT_TRUE(close_window("Quorvel"));
    EXPECT_EQ(program->wait_for_exit(), 0) << program->output();
  };
  const auto stored_key = [&] {
    return nlohmann::json::parse(read_file(settings_file))["settings"]["post_process_api_keys"]["groq"];
  };

  // No Secret Service on the bus: the key has nowhere else to go.
  run_once();
  EXPECT_EQ(stored_key(), "gsk-clear");

  platform::keychain::testing::PrivateSecretService keyring;
  QUORVEL_REQUIRE(keyring.start(session_.environment().at("DBUS_SESSION_BUS_ADDRESS")));
  run_once();
  EXPECT_EQ(run_with_input({"secret-tool", "lookup", "service", "app.quorvel.desktop", "account",
                            "Quorvel/post_process_api_key.groq"},
                           ""),
            "gsk-clear");
  EXPECT_EQ(stored_key(), "");
}

// A plain X session: no StatusNotifierWatcher on the bus.
class DesktopStartWithoutTrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEL_REQUIRE(session_.start()); }

  test_support::TempFolder root_;
  PrivateHome home_{root_.path(), {.logging_off = false}};
  DesktopSession session_{home_, false};
};

TEST_F(DesktopStartWithoutTrayHostTest, AHiddenStartShowsTheMainWindowAndClosingItQuits) {
  std::string output;
  auto program = session_.start_program({"--start-hidden"}, &output);
  ASSERT_TRUE(program) << output;
  EXPECT_THAT(program->output(), HasSubstr("No tray host is running (no StatusNotifierWatcher on the session bus); "
                                           "the main window shows"));
  EXPECT_THAT(program->output(), Not(HasSubstr("Starting hidden with tray available")));
  EXPECT_TRUE(window_becomes_visible("Quorvel"));
  // Past the moment the tray library would have put up an icon of its own.
  EXPECT_TRUE(program->wait_for_line("No tray host is running; the tray icon appears once one starts"))
      << program->output();
  const auto second = run_process(quorvel_binary(), {quorvel_binary().string(), "--toggle-post-process"},
                                  session_.environment());
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(program->wait_for_line("Second launch: toggle transcription with post-processing"))
      << program->output();

  ASSERT_TRUE(close_window("Quorvel"));
  EXPECT_EQ(program->wait_for_exit(), 0) << program->output();
  EXPECT_THAT(program->output(), HasSubstr("Main window closed without a tray icon: quitting"));
}

TEST_F(DesktopStartWithoutTrayHostTest, ATrayHostThatStartsLaterGetsTheIconAndClosingThenHides) {
  std::string output;
  auto program = session_.start_program({}, &output);
  ASSERT_TRUE(program) << output;
  EXPECT_TRUE(window_becomes_visible("Quorvel"));
  ASSERT_EQ(session_.start_tray_host(), std::nullopt);
  const auto item = session_.registered_item(std::chrono::seconds(30));
  ASSERT_TRUE(item) << session_.tray_host_error() << program->output();
  const auto status = run_command({kPython, kTrayProbe, "property", item->first, item->second, "Status"});
  EXPECT_EQ(status.out, "Active\n") << status.err;

  // Closed, the window comes back from the tray.
  ASSERT_TRUE(close_window("Quorvel"));
  EXPECT_TRUE(window_becomes_hidden("Quorvel")) << program->output();
  run_command({kPython, kTrayProbe, "click", item->first, item->second, "Open Quorvel"});
  EXPECT_TRUE(window_becomes_visible("Quorvel")) << program->output();
  run_command({kPython, kTrayProbe, "click", item->first, item->second, "Quit"});
  EXPECT_EQ(program->wait_for_exit(), 0) << program->output();
}

// A dictation of the running program: started by a signal, recorded from the PulseAudio default
// source (the monitor of a sink the test plays speech into), stopped by a second launch,
// transcribed by the local model and saved in history.
class DesktopDictationTest : public DesktopStartTest {
 protected:
  void SetUp() override {
    DesktopStartTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVEL_REQUIRE(platform::testing::missing_tools({"sox"}));
    QUORVEL_START_PULSE(pulse_, {"module-null-sink sink_name=quorvel_mic rate=16000 channels=1"});
    ASSERT_TRUE(pulse_.set_default_source("quorvel_mic.monitor")) << pulse_.log();
    const fs::path cookie = pulse_.root() / "home" / ".config" / "pulse" / "cookie";
    ASSERT_TRUE(fs::exists(cookie)) << pulse_.log();
    for (const char* variable : {"PULSE_SERVER", "PULSE_CLIENTCONFIG"}) session_.environment()[variable] = ::getenv(variable);
    session_.environment()["PULSE_COOKIE"] = cookie.string();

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
  // Silence after the words: the recorder hears the last of them before the stop.
  const fs::path padded = root_.path() / "padded.wav";
  const auto padding = run_command({"sox", (kTinyGigaam / "reference" / reference["wav"].get<std::string>()).string(),
                                    padded.string(), "pad", "0.3", "1.0"});
  ASSERT_TRUE(padding.ok()) << padding.err;
  ASSERT_TRUE(pulse_.play("quorvel_mic", padded)) << pulse_.log();

  const auto toggle = run({"--toggle-transcription"});
  EXPECT_EQ(toggle.status, 0) << toggle.out << toggle.err;
  ASSERT_TRUE(program->wait_for_line("Saved history entry with id")) << program->output();
  // The tiny model through the microphone path gets a word or two of six wrong now and then.
  const tiny_gigaam::WordErrors errors = tiny_gigaam::word_errors(reference["transcript"].get<std::string>(), history_texts());
  EXPECT_LE(errors.errors, 2u) << history_texts();
  EXPECT_THAT(program->output(), Not(HasSubstr("No dictation pipeline is installed")));
}

}  // namespace
}  // namespace quorvel::shell
