// Dictation on the desktop as a person does it: the real `quorvel` binary in desktop mode with a
// fresh home and the tiny trained GigaAM model selected, speech played into the microphone's null
// sink, and the text arriving in the focused window of a target application: a bare X window of
// the test's own, a GTK text field or xterm. Dictations are driven by the transcribe shortcut
// (XTest), SIGUSR2 and a second launch with --toggle-transcription; the failure cases each end
// with the audio and the text kept. The sentence table bounds the word errors of the whole path,
// from the microphone sink through the capture, the resampling and the voice filter (which keeps
// the 450 ms before the speech) to the pasted text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accessibility_bus.h"
#include "dictation_desk.h"
#include "shell/tests/text_file.h"
#include "testing/command.h"
#include "testing/image_colours.h"
#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"
#include "x11_test_input.h"

namespace quorvel::desktop_dictation {
namespace {

namespace fs = std::filesystem;
namespace x = platform::x11::testing;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr double kMaxWordErrorRate = 0.10;
// The light theme's accent, in which the overlay draws its ready dot and level bars once the
// microphone is open (about 100 pixels at rest); before that they are grey, and an overlay whose
// page heard nothing draws nothing.
constexpr const char* kOverlayAccent = "#e0619c";
constexpr int kRecordingReadyPixels = 60;
// The core's line once the overlay's page reports that it listens.
constexpr const char* kOverlayPageListens = "The overlay's page listens; it is told again: recording";
constexpr const char* kClipboardBefore = "held before the dictation";
// The binary's name on the accessibility bus.
constexpr const char* kProgramName = "quorvel";

// The spoken sentences, made once for the whole suite.
class Speech {
 public:
  static const std::vector<Sentence>& sentences() {
    static Speech speech;
    return speech.sentences_;
  }

 private:
  Speech() : sentences_(make_sentences(folder_.path(), 8, 7474)) {}
  test_support::TempFolder folder_;
  std::vector<Sentence> sentences_;
};

class DesktopDictationTest : public ::testing::Test {
 protected:
  // A failed case shows what the program wrote after the lines the test waited for.
  void TearDown() override {
    if (!HasFailure() || !program_) return;
    program_->wait_for_line("\x01 no such line", std::chrono::seconds(2));
    const std::string& output = program_->output();
    std::printf("program output, last part:\n%s\n", output.substr(output.size() > 6000 ? output.size() - 6000 : 0).c_str());
  }

  // Called through QUORVEL_START_DESK, which ends the test when this skipped or failed.
  void start_desk(const nlohmann::json& settings = nlohmann::json::object(), Target target = Target::kXWindow) {
    QUORVEL_REQUIRE(desk_.start(settings, target));
    ASSERT_THAT(Speech::sentences(), SizeIs(8)) << "the speech could not be made";
    program_ = desk_.launch();
    ASSERT_TRUE(program_);
  }

  const Sentence& sentence(std::size_t index) const { return Speech::sentences().at(index); }

  // The word errors of a pasted text against what was said.
  static tiny_gigaam::WordErrors errors_of(const Sentence& said, const std::string& pasted) {
    const auto errors = tiny_gigaam::word_errors(said.text, normalized(pasted));
    if (errors.errors > 0) std::printf("said \"%s\", pasted \"%s\"\n", said.text.c_str(), pasted.c_str());
    return errors;
  }

  static std::string normalized(const std::string& text) { return normalized_words(text); }

  // The overlay shows while recording: called once the recording runs.
  void expect_overlay_shown() { EXPECT_TRUE(shell::window_becomes_visible(kOverlayTitle)) << "overlay not shown"; }
  // ... and hides after.
  void expect_overlay_hidden() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shell::window_visible(kOverlayTitle) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(shell::window_visible(kOverlayTitle)) << "overlay still shown";
  }

  // The checks after one finished dictation: the words arrived, the history holds the `rows`-th
  // entry with its recording file.
  std::string expect_delivered(const Sentence& said, std::size_t rows) {
    const auto pasted = desk_.wait_for_paste();
    EXPECT_TRUE(pasted) << "nothing arrived in the target window:\n" << log();
    if (!pasted) return {};
    errors_of(said, *pasted);
    const auto history = desk_.wait_for_history(rows);
    EXPECT_THAT(history, SizeIs(rows));
    if (history.size() == rows) {
      EXPECT_EQ(normalized(history.back().transcription_text), normalized(*pasted));
      EXPECT_TRUE(fs::is_regular_file(desk_.recording(history.back()))) << history.back().file_name;
    }
    expect_overlay_hidden();
    return *pasted;
  }

  // One dictation by SIGUSR2: start, speech, stop.
  void dictate_by_signal(const Sentence& said) {
    ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
    ASSERT_TRUE(desk_.wait_for_recording(*program_));
    expect_overlay_shown();
    ASSERT_TRUE(desk_.speak(said.wav));
    ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  }

  // Presses the default transcribe shortcut, Ctrl+Alt+Space (`down`), or lets it go in the
  // reverse order.
  static void press_shortcut(x::XTestInput& keys, bool down) {
    const std::vector<unsigned> order = down ? std::vector<unsigned>{x::kControlL, x::kAltL, x::kSpace}
                                             : std::vector<unsigned>{x::kSpace, x::kAltL, x::kControlL};
    for (const unsigned key : order) keys.key(key, down);
    keys.sync();
  }

  // The clipboard once it holds `expected`, or as it is after `limit`. The test's own reads come
  // from another program and do not count as reads of a paste.
  std::optional<std::string> clipboard_when(const std::string& expected, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto clipboard = desk_.clipboard();
    while (clipboard != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      clipboard = desk_.clipboard();
    }
    return clipboard;
  }

  // The clipboard once the paste has settled: the program gives the previous content back only
  // after the target's reads have gone quiet, which may be after the text arrived.
  std::optional<std::string> clipboard_after_paste() {
    return clipboard_when(kClipboardBefore, std::chrono::seconds(10));
  }

  bool wrote(const std::string& text) { return desktop_dictation::wrote(*program_, text); }

  // The program's log file, for failure messages.
  std::string log() const { return shell::read_file(desk_.home().log_file()); }

  // The engine worker's process id: the newest started worker still running. Start-up lists the
  // compute devices, which may start a short-lived worker of its own after the dictation's; the
  // listing has ended, and that worker with it, once its report is logged.
  std::optional<pid_t> worker_pid() {
    constexpr std::string_view kDevicesListed = "zelcor-engine initialized with ";
    if (!wrote(std::string(kDevicesListed))) return std::nullopt;
    constexpr std::string_view kStarted = "Started transcription worker (pid ";
    const std::string& output = program_->output();
    for (auto at = output.rfind(kStarted); at != std::string::npos;
         at = at == 0 ? std::string::npos : output.rfind(kStarted, at - 1)) {
      const auto from = at + kStarted.size();
      const auto pid = static_cast<pid_t>(std::stol(output.substr(from, output.find(')', from) - from)));
      if (::kill(pid, 0) == 0) return pid;
    }
    return std::nullopt;
  }

  DictationDesk desk_;
  std::unique_ptr<shell::RunningProgram> program_;
};

// Starts the desk and the program, or ends the test where a prerequisite is missing (a skip) or
// the start failed: the test body goes on only with a running program.
#define QUORVEL_START_DESK(...)                    \
  do {                                             \
    start_desk(__VA_ARGS__);                       \
    if (IsSkipped() || HasFatalFailure()) return;  \
  } while (false)

TEST_F(DesktopDictationTest, ASignalAndASecondLaunchDictateIntoTheFocusedWindowAndLeaveTheClipboardAlone) {
  QUORVEL_START_DESK();
  ASSERT_TRUE(desk_.set_clipboard(kClipboardBefore));

  ASSERT_NO_FATAL_FAILURE(dictate_by_signal(sentence(0)));
  expect_delivered(sentence(0), 1);
  EXPECT_EQ(clipboard_after_paste(), kClipboardBefore) << "clipboard_handling dont_modify gives the clipboard back";

  ASSERT_EQ(desk_.second_launch({"--toggle-transcription"}), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  expect_overlay_shown();
  ASSERT_TRUE(desk_.speak(sentence(1).wav));
  ASSERT_EQ(desk_.second_launch({"--toggle-transcription"}), 0);
  expect_delivered(sentence(1), 2);
  EXPECT_EQ(clipboard_after_paste(), kClipboardBefore);
}

// The overlay's window and page are built at the first show, after that show's state and the
// microphone's opening were announced: the page still draws the recording with its microphone open.
TEST_F(DesktopDictationTest, TheFirstDictationsOverlayShowsTheOpenMicrophone) {
  QUORVEL_START_DESK();
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  expect_overlay_shown();
  // Once the page listens the core has told it what it missed, and the open microphone is drawn
  // as soon as the machine draws at all: on two starved processors the page's load took 6 s and its
  // drawing 18 s more, while a page that missed the microphone's opening never draws it.
  ASSERT_TRUE(wrote(kOverlayPageListens))
      << "the overlay's page never reported that it listens:\n" << program_->output();
  const auto listening = std::chrono::steady_clock::now();
  int accent = 0;
  std::optional<fs::path> shot;
  while (accent < kRecordingReadyPixels && std::chrono::steady_clock::now() < listening + std::chrono::seconds(60)) {
    shot = desk_.screenshot("first-dictation-overlay");
    if (!shot) break;
    accent = platform::testing::pixels_of_colour(*shot, kOverlayAccent);
    if (accent < kRecordingReadyPixels) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GE(accent, kRecordingReadyPixels) << "the overlay does not draw the open microphone";
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - listening);
  if (shot) std::printf("screenshot: %s (%d pixels of the accent, %lld ms after the page listened)\n", shot->c_str(), accent,
                        static_cast<long long>(waited.count()));
  ASSERT_TRUE(desk_.speak(sentence(3).wav));
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  expect_delivered(sentence(3), 1);
}

// A first start from an empty home, made through the pages as a person makes it: the settings
// store it leaves is the one the binary dictates with, no file edited by hand.
TEST_F(DesktopDictationTest, AFirstStartThroughThePagesLeavesSettingsWithWhichTheBinaryDictates) {
  QUORVEL_REQUIRE(desk_.start_first_start());
  ASSERT_THAT(Speech::sentences(), SizeIs(8)) << "the speech could not be made";
  const fs::path store = desk_.home().app_data() / "settings_store.json";
  ASSERT_FALSE(fs::exists(store));
  const auto failed = desk_.walk_first_start();
  ASSERT_FALSE(failed) << *failed;
  const auto stored = nlohmann::json::parse(shell::read_file(store)).at("settings");
  EXPECT_EQ(stored.at("speech_provider"), "local");
  EXPECT_EQ(stored.at("selected_model"), kModelId);
  EXPECT_EQ(stored.at("onboarding_completed"), true);
  EXPECT_EQ(stored.at("privacy_consent_version"), 2);

  program_ = desk_.launch();
  ASSERT_TRUE(program_);
  ASSERT_NO_FATAL_FAILURE(dictate_by_signal(sentence(0)));
  const auto pasted = desk_.wait_for_paste();
  ASSERT_TRUE(pasted) << "nothing arrived in the target window:\n" << log();
  EXPECT_LT(errors_of(sentence(0), *pasted).rate(), 0.5) << *pasted;
  expect_overlay_hidden();
}

TEST_F(DesktopDictationTest, TheWordsOfTheSentenceTableArriveWithFewErrors) {
  QUORVEL_START_DESK();
  tiny_gigaam::WordErrors total;
  for (std::size_t i = 0; i < Speech::sentences().size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(dictate_by_signal(sentence(i)));
    const auto pasted = desk_.wait_for_paste();
    ASSERT_TRUE(pasted) << "nothing arrived in the target window:\n" << log();
    const auto errors = errors_of(sentence(i), *pasted);
    total.errors += errors.errors;
    total.words += errors.words;
  }
  std::printf("word error rate: %.3f (%zu of %zu words)\n", total.rate(), total.errors, total.words);
  EXPECT_LT(total.rate(), kMaxWordErrorRate);
}

TEST_F(DesktopDictationTest, WithCopyToClipboardTheTextStaysOnTheClipboard) {
  QUORVEL_START_DESK({{"clipboard_handling", "copy_to_clipboard"}});
  ASSERT_TRUE(desk_.set_clipboard(kClipboardBefore));
  ASSERT_NO_FATAL_FAILURE(dictate_by_signal(sentence(2)));
  const std::string pasted = expect_delivered(sentence(2), 1);
  EXPECT_EQ(desk_.clipboard(), pasted);
}

// How the default transcribe shortcut (Ctrl+Alt+Space) is pressed around the speech in each
// activation mode.
enum class Gesture { kTapTap, kHold };
struct ShortcutCase {
  const char* activation;
  std::vector<Gesture> gestures;
};

class ShortcutDictationTest : public DesktopDictationTest, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(ShortcutDictationTest, TheTranscribeShortcutDictates) {
  QUORVEL_START_DESK({{"shortcut_activation", GetParam().activation}});
  ASSERT_TRUE(program_->wait_for_line(kShortcutsReady)) << program_->output();
  x::XTestInput keys(desk_.session().display());
  const auto press = [&](bool down) { press_shortcut(keys, down); };
  std::size_t rows = 0;
  for (const Gesture gesture : GetParam().gestures) {
    const Sentence& said = sentence(3 + rows);
    press(true);
    if (gesture == Gesture::kTapTap) press(false);
    ASSERT_TRUE(desk_.wait_for_recording(*program_));
    expect_overlay_shown();
    ASSERT_TRUE(desk_.speak(said.wav));
    if (gesture == Gesture::kTapTap) press(true);
    press(false);
    expect_delivered(said, ++rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Activations, ShortcutDictationTest,
                         ::testing::Values(ShortcutCase{"toggle", {Gesture::kTapTap}},
                                           ShortcutCase{"push_to_talk", {Gesture::kHold}},
                                           ShortcutCase{"hold_or_toggle", {Gesture::kHold, Gesture::kTapTap}}),
                         [](const auto& info) { return std::string(info.param.activation); });

// Real applications under a window manager, each dictated into with the shortcut: a GTK text
// field, and xterm, which pastes PRIMARY. The screen is kept for a look at where the text landed.
struct TargetCase {
  const char* name;
  Target target;
};

class TargetDictationTest : public DesktopDictationTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetDictationTest, TheShortcutDictatesIntoTheApplicationAndGivesTheClipboardBack) {
  QUORVEL_START_DESK({{"shortcut_activation", "toggle"}}, GetParam().target);
  ASSERT_TRUE(program_->wait_for_line(kShortcutsReady)) << program_->output();
  ASSERT_TRUE(desk_.set_clipboard(kClipboardBefore));
  x::XTestInput keys(desk_.session().display());
  press_shortcut(keys, true);
  press_shortcut(keys, false);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  expect_overlay_shown();
  ASSERT_TRUE(desk_.speak(sentence(4).wav));
  press_shortcut(keys, true);
  press_shortcut(keys, false);
  EXPECT_FALSE(expect_delivered(sentence(4), 1).empty());
  desk_.screenshot(std::string("dictation-into-") + GetParam().name);
  EXPECT_EQ(clipboard_after_paste(), kClipboardBefore);
}

INSTANTIATE_TEST_SUITE_P(Applications, TargetDictationTest,
                         ::testing::Values(TargetCase{"gtk_field", Target::kGtkField},
                                           TargetCase{"xterm", Target::kTerminal}),
                         [](const auto& info) { return std::string(info.param.name); });

// Openbox's stock configuration binds Alt+Space to its window menu. A transcribe binding an
// earlier version stored there is refused at start-up, and both the window and the tray say which
// shortcut could not be registered and why; the window's one-click change takes a free shortcut,
// and both stop saying so. The window is read through the accessibility bus, as a screen reader
// reads it.
TEST_F(DesktopDictationTest, AShortcutTheWindowManagerHoldsIsShownInTheWindowAndTheTray) {
  const nlohmann::json held = {{"id", "transcribe"},
                               {"name", "Transcribe"},
                               {"description", "Converts your speech into text."},
                               {"default_binding", "option+space"},
                               {"current_binding", "option+space"}};
  QUORVEL_REQUIRE(desk_.start({{"bindings", {{"transcribe", held}}}, {"privacy_consent_version", 2}}, Target::kGtkField));
  AccessibilityBus accessibility;
  QUORVEL_REQUIRE(accessibility.start(desk_.session().environment(), desk_.scratch() / "accessibility.log"));
  program_ = desk_.launch({});
  ASSERT_TRUE(program_);
  ASSERT_TRUE(wrote("Failed to register kestrin-keys shortcut transcribe during init")) << log();
  EXPECT_THAT(program_->output(), HasSubstr("Another application already holds the shortcut"));
  EXPECT_TRUE(shell::window_becomes_visible("Quorvel"));

  const auto item = desk_.session().registered_item(std::chrono::seconds(30));
  ASSERT_TRUE(item) << desk_.session().tray_host_error();
  const auto tray = [&](const std::vector<std::string>& what) {
    std::vector<std::string> argv{"/usr/bin/python3", QUORVEL_TRAY_PROBE};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.insert(argv.begin() + 3, {item->first, item->second});
    const auto probed = platform::testing::run_command(argv);
    EXPECT_TRUE(probed.ok()) << probed.err;
    return probed.out;
  };
  // The shortcuts are bound off the main loop, so the tray may be up before it knows of the clash.
  const auto tray_layout_when = [&](bool naming_the_clash) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string layout = tray({"layout"});
    while ((layout.find("could not be registered") != std::string::npos) != naming_the_clash &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      layout = tray({"layout"});
    }
    return layout;
  };
  EXPECT_THAT(tray_layout_when(true), HasSubstr("Shortcut Alt+Space could not be registered"));
  const auto title = tray({"property", "Title"});
  EXPECT_THAT(title, HasSubstr("Shortcut Alt+Space could not be registered: "));
  EXPECT_THAT(title, HasSubstr("Another application already holds the shortcut"));

  // The window's banner names the binding and the reason, with the change a click away.
  const auto banner = accessibility.wait_for_texts(
      kProgramName,
      {"Dictation shortcut (Alt + Space) could not be registered: Failed to register hotkey: Platform error: Another "
       "application already holds the shortcut 'Alt+Space'",
       "Use a free shortcut", "Change in Settings"},
      std::chrono::seconds(30));
  desk_.screenshot("shortcut-clash");
  ASSERT_TRUE(banner);
  std::printf("the window shows:\n%s", banner->c_str());

  // One click takes the first free combination: the window names it where it tells how to dictate,
  // and the tray names the clash no more.
  ASSERT_TRUE(accessibility.press(kProgramName, "Use a free shortcut", std::chrono::seconds(10)));
  EXPECT_TRUE(accessibility.wait_for_texts(kProgramName, {"Hold Ctrl + Alt + Space in any text box"},
                                           std::chrono::seconds(30)));
  desk_.screenshot("shortcut-clash-resolved");
  EXPECT_THAT(tray_layout_when(false), Not(HasSubstr("could not be registered")));
  EXPECT_THAT(tray({"property", "Title"}), Not(HasSubstr("could not be registered")));
}

TEST_F(DesktopDictationTest, TheCancelShortcutDiscardsTheDictation) {
  QUORVEL_START_DESK();
  // The cancel shortcut is registered at a recording's start once the page has started the shortcuts.
  ASSERT_TRUE(program_->wait_for_line(kShortcutsReady)) << program_->output();
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  ASSERT_TRUE(wrote("Registered kestrin-keys shortcut: cancel")) << program_->output();
  ASSERT_TRUE(desk_.speak(sentence(5).wav));
  x::XTestInput keys(desk_.session().display());
  keys.tap(x::kEscape);
  keys.sync();
  ASSERT_TRUE(program_->wait_for_line("Operation cancellation completed")) << program_->output();
  expect_overlay_hidden();

  // Nothing was pasted: the next paste is the next dictation's, and it is the only history entry.
  ASSERT_NO_FATAL_FAILURE(dictate_by_signal(sentence(6)));
  expect_delivered(sentence(6), 1);
}

// The failure cases: a visible notice and nothing lost.

TEST_F(DesktopDictationTest, TheTargetWindowGoneBeforeThePasteLeavesTheTextOnTheClipboardAndInHistory) {
  QUORVEL_START_DESK();
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  ASSERT_TRUE(desk_.speak(sentence(7).wav));
  desk_.close_target();
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);

  const auto history = desk_.wait_for_history(1);
  ASSERT_THAT(history, SizeIs(1)) << program_->output();
  EXPECT_TRUE(fs::is_regular_file(desk_.recording(history[0])));
  // The delivery's notice says the text was copied; the clipboard holds it.
  EXPECT_TRUE(wrote(kNoticeShown)) << "no notice shown:\n" << program_->output();
  const auto clipboard = clipboard_when(history[0].transcription_text, std::chrono::seconds(30));
  EXPECT_EQ(normalized(clipboard.value_or("")), normalized(history[0].transcription_text));
}

TEST_F(DesktopDictationTest, TheSelectedModelRemovedBeforeADictationIsReportedBeforeAnythingIsRecorded) {
  QUORVEL_START_DESK();
  fs::remove(desk_.home().models() / (std::string(kModelId) + ".gguf"));
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  EXPECT_TRUE(program_->wait_for_line("Not starting recording: no model can transcribe it")) << program_->output();
  EXPECT_TRUE(wrote(kNoticeShown)) << "no notice shown:\n" << program_->output();
  EXPECT_FALSE(output_has(*program_, kRecordingReady));
  EXPECT_THAT(desk_.history(), IsEmpty());
}

TEST_F(DesktopDictationTest, TheEngineWorkerKilledDuringATranscriptionIsRestartedAndTheDictationKept) {
  QUORVEL_START_DESK();
  // A first dictation loads the model in the worker.
  ASSERT_NO_FATAL_FAILURE(dictate_by_signal(sentence(1)));
  ASSERT_FALSE(expect_delivered(sentence(1), 1).empty());
  const auto worker = worker_pid();
  ASSERT_TRUE(worker) << program_->output();

  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  ASSERT_TRUE(desk_.speak(sentence(2).wav));
  // Frozen, the worker holds the transcription request the stop sends; killed, it fails it.
  ASSERT_EQ(::kill(*worker, SIGSTOP), 0);
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(program_->wait_for_line("TranscribeAction::stop called")) << program_->output();
  ASSERT_EQ(::kill(*worker, SIGKILL), 0);

  const auto history = desk_.wait_for_history(2, std::chrono::seconds(60));
  ASSERT_THAT(history, SizeIs(2)) << program_->output();
  EXPECT_TRUE(fs::is_regular_file(desk_.recording(history[1])));
  ASSERT_TRUE(program_->wait_for_line("Started transcription worker (pid ")) << "the supervisor restarts the worker";
  // The dictation is retried (its text pasted) or reported (the notice on the overlay).
  if (!history[1].transcription_text.empty()) {
    const auto pasted = desk_.wait_for_paste();
    ASSERT_TRUE(pasted);
  } else {
    EXPECT_TRUE(wrote(kNoticeShown)) << "no notice shown:\n" << program_->output();
  }
}

TEST_F(DesktopDictationTest, TheMicrophoneRemovedWhileRecordingKeepsWhatWasHeardAndTheNextStartRecords) {
  QUORVEL_START_DESK();
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  ASSERT_TRUE(desk_.speak(sentence(3).wav));
  // The stream error below is PulseAudio's; a binary that fell back to PortAudio says why.
  ASSERT_THAT(program_->output(), Not(HasSubstr("using PortAudio")));
  const auto modules = platform::testing::run_command({"pactl", "list", "short", "modules"});
  std::string index;
  for (const auto& line : shell::split_lines(modules.out))
    if (line.find(std::string("sink_name=") + kMicrophoneSink) != std::string::npos) index = line.substr(0, line.find('\t'));
  ASSERT_FALSE(index.empty()) << modules.out;
  ASSERT_TRUE(desk_.pulse().unload_module(index));
  // The stop comes once the recorder has seen the failed stream: sent earlier, it could close the
  // stream before the server reports the failure.
  ASSERT_TRUE(wrote("Microphone backend reported a stream error; it will be rebuilt")) << program_->output();
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);

  // A failed stream is recovered, not reported: what was heard is delivered and kept.
  expect_delivered(sentence(3), 1);
  // The next dictation opens a fresh stream, on the default source that remains.
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  EXPECT_TRUE(desk_.wait_for_recording(*program_)) << program_->output();
}

}  // namespace
}  // namespace quorvel::desktop_dictation
