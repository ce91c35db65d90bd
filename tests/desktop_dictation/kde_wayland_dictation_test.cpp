// Dictation on KDE Plasma's Wayland session as a new user meets it: KWin on a virtual output with
// its XWayland, the desktop portal with its KDE back end, a GTK text field as a native Wayland
// window with the keyboard focus, and the real `quorvel` binary with the tiny trained model. KWin
// tells no application which window has the focus and offers it no virtual keyboard, so the paste
// keystroke goes through the portal's remote keyboard, which Plasma grants without a dialog. The
// shortcuts are bound through the portal's global shortcuts: Plasma binds the preferred keys of
// one it has not met, keeps the keys a person gave it in System Settings, and the window and the
// tray say where to bind those it holds without keys. A native terminal gets its own paste keys.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "accessibility_bus.h"
#include "dictation_desk.h"
#include "kde_wayland_session.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"

namespace quorvel::desktop_dictation {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* kProgramName = "quorvel";
constexpr const char* kFieldTitle = "GTK field target";

// The field's output after its last "focus in" holds no "focus out".
bool field_has_focus(const std::string& field_output) {
  const auto in = field_output.rfind("focus in");
  return in != std::string::npos && field_output.find("focus out", in) == std::string::npos;
}

class KdeWaylandDictationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    std::printf("field:\n%s\n%s\n", desk_.target_output().c_str(), kde_.log().c_str());
    if (program_) {
      program_->wait_for_line("\x01 no such line", std::chrono::seconds(2));
      const std::string& output = program_->output();
      std::printf("program output, last part:\n%s\n",
                  output.substr(output.size() > 8000 ? output.size() - 8000 : 0).c_str());
    }
  }

  // One dictation by SIGUSR2 while the field has the focus, which the overlay leaves there.
  void dictate(const Sentence& said) {
    ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
    ASSERT_TRUE(desk_.wait_for_recording(*program_));
    EXPECT_TRUE(shell::window_becomes_visible(kOverlayTitle)) << "overlay not shown";
    EXPECT_TRUE(field_has_focus(desk_.target_output())) << "the overlay took the focus:\n" << desk_.target_output();
    ASSERT_TRUE(desk_.speak(said.wav));
    ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  }

  bool wait_for_focus() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!field_has_focus(desk_.target_output())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      desk_.wait_for_target_line("focus in", std::chrono::milliseconds(200));
    }
    return true;
  }

  // The field's text grows by the dictation, confirmed by the field's read.
  void expect_pasted(const Sentence& said) {
    const auto field = desk_.wait_for_paste();
    ASSERT_TRUE(field) << "nothing arrived in the field";
    ASSERT_EQ(field->rfind(field_text_, 0), 0u) << "the field lost its text: " << *field;
    const std::string pasted = field->substr(field_text_.size());
    field_text_ = *field;
    const auto errors = tiny_gigaam::word_errors(said.text, normalized_words(pasted));
    EXPECT_LT(errors.rate(), 0.5) << "said \"" << said.text << "\", pasted \"" << pasted << "\"";
    EXPECT_TRUE(wrote(*program_, "outcome=inserted"));
    EXPECT_TRUE(shell::window_becomes_hidden(kOverlayTitle)) << "the overlay stays between dictations";
  }

  // The X window of exactly that title as `name`.png in the screenshot folder (a rootless
  // XWayland's root window holds no picture).
  void window_shot(const std::string& title, const std::string& name) {
    const auto found = platform::testing::run_command({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    ASSERT_TRUE(found.ok()) << title << " is not shown";
    const std::string id = found.out.substr(0, found.out.find('\n'));
    const auto shot = desk_.screenshot_path(name);
    const auto taken = platform::testing::run_command({"import", "-window", id, shot.string()});
    EXPECT_TRUE(taken.ok()) << taken.err;
    std::printf("screenshot: %s\n", shot.c_str());
  }

  test_support::TempFolder speech_;
  std::string field_text_;
  DictationDesk desk_;
  KdeWaylandSession kde_;
  std::unique_ptr<shell::RunningProgram> program_;
};

// The person gave the post-processing shortcut no keys in System Settings in an earlier session
// (or Plasma found its keys taken): Plasma keeps it without keys, and the window names where to
// bind them. The dictation shortcut Plasma has not met is bound with its keys.
TEST_F(KdeWaylandDictationTest, ShortcutsAreBoundOrShownWhereToBindThemAndDictationsArriveOverRepeatedStarts) {
  QUORVEL_REQUIRE(desk_.start_on(
      [&](std::map<std::string, std::string>& environment) -> std::optional<std::string> {
        const std::filesystem::path config = environment.at("XDG_CONFIG_HOME");
        std::filesystem::create_directories(config);
        std::ofstream(config / "kglobalshortcutsrc")
            << "[quorvel_transcribe_with_post_process]\n_k_friendly_name=quorvel_transcribe_with_post_process\n"
               "transcribe_with_post_process=none,Alt+Shift+Space,Transcribe with Post-Processing\n";
        return kde_.start(environment);
      },
      {{"post_process_enabled", true}, {"privacy_consent_version", 2}}));
  const auto sentences = make_sentences(speech_.path(), 3, 4242);
  ASSERT_THAT(sentences, SizeIs(3)) << "the speech could not be made";
  std::printf("KWin runs as %s\n", kde_.kwin().c_str());

  program_ = desk_.launch({});
  ASSERT_TRUE(program_);
  EXPECT_TRUE(shell::window_becomes_visible("Quorvel"));
  EXPECT_THAT(program_->output(), HasSubstr("Wayland session: using the compositor's and the desktop portal's facilities"));
  ASSERT_TRUE(program_->wait_for_line(kShortcutsReady)) << "the page did not load";
  EXPECT_TRUE(wrote(*program_, "Shortcut 'ctrl+alt+space' bound by the desktop as Ctrl+Alt+Space"));
  EXPECT_TRUE(wrote(*program_, "The desktop bound no keys to shortcut 'option+shift+space'"));
  EXPECT_THAT(program_->output(), Not(HasSubstr("System shortcuts are not available")));

  // The window's banner says where the keys are bound, as a screen reader reads it.
  const auto banner = kde_.accessibility().wait_for_texts(
      kProgramName,
      {"has no keys: the desktop leaves them to you",
       "Bind them in System Settings \u2192 Shortcuts \u2192 quorvel_transcribe_with_post_process",
       "bind the command quorvel --toggle-post-process"},
      std::chrono::seconds(30));
  window_shot("Quorvel", "kde-start");
  ASSERT_TRUE(banner);
  std::printf("the window shows:\n%s", banner->c_str());
  EXPECT_THAT(*banner, Not(HasSubstr("Dictation shortcut"))) << "the bound shortcut is not named";

  // The person goes back to the field and dictates twice; the first paste asks the desktop for
  // the keyboard, which Plasma grants without a dialog.
  ASSERT_TRUE(shell::close_window("Quorvel"));
  ASSERT_TRUE(shell::window_becomes_hidden("Quorvel"));
  ASSERT_TRUE(kde_.activate(kFieldTitle));
  ASSERT_TRUE(wait_for_focus()) << "the field has no keyboard focus:\n" << desk_.target_output();
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(dictate(sentences[i]));
    ASSERT_NO_FATAL_FAILURE(expect_pasted(sentences[i]));
  }
  desk_.field_snapshot("kde-pasted");

  // The next start binds the same shortcuts again, without asking, and pastes at once.
  program_->stop(SIGTERM);
  program_ = desk_.launch({"--start-hidden"});
  ASSERT_TRUE(program_);
  ASSERT_TRUE(program_->wait_for_line(kShortcutsReady));
  ASSERT_NO_FATAL_FAILURE(dictate(sentences[2]));
  ASSERT_NO_FATAL_FAILURE(expect_pasted(sentences[2]));
  EXPECT_THAT(program_->output(), Not(HasSubstr("Failed to register cancel shortcut")));

  // Neither the start-up bindings nor each dictation's cancel binding made Plasma open System
  // Settings: every binding went with its session.
  EXPECT_EQ(kde_.opened(), "");
}

// A terminal on the bus as xfce4-terminal is (VTE), as a native Wayland window: Ctrl+V would reach
// the program inside as a control byte, so the terminal's own paste keys go out, and its text
// confirms the paste; Plasma grants the keyboard at each start without a dialog.
TEST_F(KdeWaylandDictationTest, ANativeTerminalGetsItsPasteKeysOverRepeatedStarts) {
  QUORVEL_REQUIRE(desk_.start_on([&](std::map<std::string, std::string>& environment) { return kde_.start(environment); },
                                 {{"privacy_consent_version", 2}}));
  const auto sentences = make_sentences(speech_.path(), 3, 5151);
  ASSERT_THAT(sentences, SizeIs(3)) << "the speech could not be made";
  ASSERT_EQ(desk_.open_wayland_terminal(), std::nullopt);
  const std::string field_before = desk_.target_output();

  std::size_t said = 0;
  for (const int dictations : {2, 1}) {
    program_ = desk_.launch({"--start-hidden"});
    ASSERT_TRUE(program_);
    for (int i = 0; i < dictations; ++i, ++said) {
      SCOPED_TRACE("dictation " + std::to_string(said + 1));
      ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
      ASSERT_TRUE(desk_.wait_for_recording(*program_));
      ASSERT_TRUE(desk_.speak(sentences[said].wav));
      ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
      const auto pasted = desk_.wait_for_terminal_paste();
      ASSERT_TRUE(pasted) << "nothing arrived in the terminal";
      const auto errors = tiny_gigaam::word_errors(sentences[said].text, normalized_words(*pasted));
      EXPECT_LT(errors.rate(), 0.5) << "said \"" << sentences[said].text << "\", pasted \"" << *pasted << "\"";
      EXPECT_TRUE(wrote(*program_, "The focused application is xfce4-terminal, a terminal"));
      EXPECT_TRUE(wrote(*program_, "paste chord sent (CtrlShiftV)"));
      EXPECT_TRUE(wrote(*program_, "outcome=inserted"));
    }
    program_->stop(SIGTERM);
    program_.reset();
  }
  EXPECT_EQ(desk_.target_output(), field_before) << "the field next to the terminal got something";
  EXPECT_EQ(kde_.opened(), "");
}

}  // namespace
}  // namespace quorvel::desktop_dictation
