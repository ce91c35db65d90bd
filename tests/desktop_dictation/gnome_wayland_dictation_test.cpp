// Dictation on GNOME's Wayland session as a new user meets it: mutter headless with its XWayland,
// the desktop portal with its GNOME back end, a GTK text field as a native Wayland window with
// the keyboard focus, and the real `quorvel` binary with the tiny trained model. GNOME tells no
// application which window has the focus and offers no virtual keyboard, so the paste keystroke
// goes through the portal's remote keyboard, which the desktop lets an application have only
// after its consent dialog, and the focused application is found on the accessibility bus. The
// start asks nothing; the first paste asks, a person allows it, the text lands in the field; the
// second paste needs no dialog. A native Wayland terminal next to the field gets its own paste
// keys, run after run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "dictation_desk.h"
#include "gnome_wayland_session.h"
#include "shell/tests/text_file.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"

namespace quorvel::desktop_dictation {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* kClipboardBefore = "held before the dictation";

// The field's output after its last "focus in" holds no "focus out".
bool field_has_focus(const std::string& field_output) {
  const auto in = field_output.rfind("focus in");
  return in != std::string::npos && field_output.find("focus out", in) == std::string::npos;
}

class GnomeWaylandDictationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    std::printf("field:\n%s\n%s\n", desk_.target_output().c_str(), gnome_.log().c_str());
    if (program_) {
      program_->wait_for_line("\x01 no such line", std::chrono::seconds(2));
      const std::string& output = program_->output();
      std::printf("program output, last part:\n%s\n",
                  output.substr(output.size() > 8000 ? output.size() - 8000 : 0).c_str());
    }
  }

  // One dictation by SIGUSR2 while the field has the focus, which the overlay leaves there.
  void dictate(const Sentence& said, const std::string& shot) {
    ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
    ASSERT_TRUE(desk_.wait_for_recording(*program_));
    EXPECT_TRUE(shell::window_becomes_visible(kOverlayTitle)) << "overlay not shown";
    ASSERT_TRUE(desk_.field_snapshot(shot));
    EXPECT_TRUE(field_has_focus(desk_.target_output())) << "the overlay took the focus:\n" << desk_.target_output();
    ASSERT_TRUE(desk_.speak(said.wav));
    ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  }

  // The field's text grows by the dictation.
  void expect_pasted(const Sentence& said) {
    const auto field = desk_.wait_for_paste();
    ASSERT_TRUE(field) << "nothing arrived in the field";
    ASSERT_EQ(field->rfind(field_text_, 0), 0u) << "the field lost its text: " << *field;
    const std::string pasted = field->substr(field_text_.size());
    field_text_ = *field;
    const auto errors = tiny_gigaam::word_errors(said.text, normalized_words(pasted));
    EXPECT_LT(errors.rate(), 0.5) << "said \"" << said.text << "\", pasted \"" << pasted << "\"";
    EXPECT_TRUE(shell::window_becomes_hidden(kOverlayTitle)) << "the overlay stays between dictations";
  }

  // The X window of exactly that title as `name`.png in the screenshot folder (XWayland's root
  // window holds no picture).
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
  GnomeWaylandSession gnome_;
  std::unique_ptr<shell::RunningProgram> program_;
};

TEST_F(GnomeWaylandDictationTest, TheStartAsksNothingAndTheFirstPasteAsksForTheKeyboardOnce) {
  QUORVEL_REQUIRE(desk_.start_on([&](std::map<std::string, std::string>& environment) { return gnome_.start(environment); }));
  const auto sentences = make_sentences(speech_.path(), 2, 9191);
  ASSERT_THAT(sentences, SizeIs(2)) << "the speech could not be made";
  ASSERT_TRUE(desk_.set_clipboard(kClipboardBefore));

  // The start completes and the main window shows while nothing has asked the desktop anything.
  program_ = desk_.launch({});
  ASSERT_TRUE(program_);
  EXPECT_TRUE(shell::window_becomes_visible("Quorvel"));
  EXPECT_EQ(gnome_.portal_windows(), 0) << "a portal dialog at start-up";
  EXPECT_THAT(program_->output(), HasSubstr("Wayland session: using the compositor's and the desktop portal's facilities"));
  EXPECT_THAT(program_->output(), Not(HasSubstr("Synthetic key input is not available")));
  // This GNOME's portal binds no global shortcuts: the shortcuts are left to its keyboard settings.
  EXPECT_THAT(program_->output(), HasSubstr("System shortcuts are not available (the desktop portal offers no "
                                            "global shortcuts)"));
  // Once the page has loaded (it sets the shortcuts up) the window shows it.
  EXPECT_TRUE(program_->wait_for_line(kShortcutsReady)) << "the page did not load";
  window_shot("Quorvel", "gnome-start");
  // The person goes back to the field.
  ASSERT_TRUE(shell::close_window("Quorvel"));
  ASSERT_TRUE(shell::window_becomes_hidden("Quorvel"));

  ASSERT_NO_FATAL_FAILURE(dictate(sentences[0], "gnome-recording"));
  // The paste needs the keyboard: the desktop's dialog asks, and the person allows it.
  const auto dialog = gnome_.answer_dialog("Share", {"Allow remote interaction"}, std::chrono::seconds(90));
  ASSERT_TRUE(dialog);
  std::printf("the portal's dialog:\n%s\n", dialog->c_str());
  ASSERT_NO_FATAL_FAILURE(expect_pasted(sentences[0]));
  EXPECT_TRUE(wrote(*program_, "outcome=inserted")) << "the read confirmed the paste";
  // The field reads through XWayland's bridge, which the desktop does not tell apart from a
  // clipboard manager; the field's text on the accessibility bus shows the paste, so the old
  // clipboard comes back as after any confirmed paste.
  EXPECT_TRUE(wrote(*program_, "The focused application is quorvel_gtk_field_target"));
  EXPECT_TRUE(wrote(*program_, "the target's text shows the paste"));
  EXPECT_TRUE(wrote(*program_, "restored previous clipboard"));
  EXPECT_EQ(desk_.clipboard(), kClipboardBefore) << "the old clipboard did not come back";

  ASSERT_NO_FATAL_FAILURE(dictate(sentences[1], "gnome-second-recording"));
  ASSERT_NO_FATAL_FAILURE(expect_pasted(sentences[1]));
  EXPECT_EQ(gnome_.portal_windows(), 0) << "the grant serves the run: no second dialog";
  desk_.field_snapshot("gnome-pasted");
}

// A terminal on the bus as xfce4-terminal is (VTE): Ctrl+V would reach the program inside as a
// control byte, so the terminal's own paste keys go out, and its text confirms the paste. Each
// start asks for the keyboard anew (Debian 12's portal keeps no grant).
TEST_F(GnomeWaylandDictationTest, ANativeTerminalGetsItsPasteKeysOverRepeatedStarts) {
  QUORVEL_REQUIRE(desk_.start_on([&](std::map<std::string, std::string>& environment) { return gnome_.start(environment); }));
  const auto sentences = make_sentences(speech_.path(), 3, 4242);
  ASSERT_THAT(sentences, SizeIs(3)) << "the speech could not be made";
  ASSERT_EQ(desk_.open_wayland_terminal(), std::nullopt);
  const std::string field_before = desk_.target_output();

  std::size_t said = 0;
  std::string last_pasted;
  for (const int dictations : {2, 1}) {
    program_ = desk_.launch({"--start-hidden"});
    ASSERT_TRUE(program_);
    for (int i = 0; i < dictations; ++i, ++said) {
      SCOPED_TRACE("dictation " + std::to_string(said + 1));
      ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
      ASSERT_TRUE(desk_.wait_for_recording(*program_));
      ASSERT_TRUE(desk_.speak(sentences[said].wav));
      ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
      if (i == 0) {
        ASSERT_TRUE(gnome_.answer_dialog("Share", {"Allow remote interaction"}, std::chrono::seconds(90)));
      }
      const auto pasted = desk_.wait_for_terminal_paste();
      ASSERT_TRUE(pasted) << "nothing arrived in the terminal";
      last_pasted = *pasted;
      const auto errors = tiny_gigaam::word_errors(sentences[said].text, normalized_words(*pasted));
      EXPECT_LT(errors.rate(), 0.5) << "said \"" << sentences[said].text << "\", pasted \"" << *pasted << "\"";
      EXPECT_TRUE(wrote(*program_, "The focused application is xfce4-terminal, a terminal"));
      EXPECT_TRUE(wrote(*program_, "paste chord sent (CtrlShiftV)"));
      EXPECT_TRUE(wrote(*program_, "outcome=inserted"));
    }
    // The terminal shows what it received, as a screen reader reads it.
    const auto shown = gnome_.shown("xfce4-terminal", {last_pasted.substr(0, 12)}, std::chrono::seconds(10));
    if (shown) std::printf("the terminal shows:\n%s\n", shown->c_str());
    // The person ends the application; the next start asks for the keyboard again.
    program_->stop(SIGTERM);
    program_.reset();
  }
  EXPECT_EQ(desk_.target_output(), field_before) << "the field next to the terminal got something";
}

// A terminal that is not on the accessibility bus (as kitty, foot or a Qt terminal without
// assistive tools): nothing names the window, so Shift+Insert goes out with the text on both
// selections, and the terminal pastes the primary selection. No read can be told apart there,
// so the dictation stays on the clipboard.
TEST_F(GnomeWaylandDictationTest, ATerminalOffTheBusPastesTheTextFromThePrimarySelection) {
  QUORVEL_REQUIRE(desk_.start_on([&](std::map<std::string, std::string>& environment) { return gnome_.start(environment); }));
  const auto sentences = make_sentences(speech_.path(), 1, 5151);
  ASSERT_THAT(sentences, SizeIs(1)) << "the speech could not be made";
  ASSERT_TRUE(desk_.set_clipboard(kClipboardBefore));
  ASSERT_EQ(desk_.open_wayland_terminal(false), std::nullopt);
  program_ = desk_.launch({"--start-hidden"});
  ASSERT_TRUE(program_);
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(desk_.wait_for_recording(*program_));
  ASSERT_TRUE(desk_.speak(sentences[0].wav));
  ASSERT_EQ(::kill(program_->pid(), SIGUSR2), 0);
  ASSERT_TRUE(gnome_.answer_dialog("Share", {"Allow remote interaction"}, std::chrono::seconds(90)));
  const auto pasted = desk_.wait_for_terminal_paste();
  ASSERT_TRUE(pasted) << "nothing arrived in the terminal";
  const auto errors = tiny_gigaam::word_errors(sentences[0].text, normalized_words(*pasted));
  EXPECT_LT(errors.rate(), 0.5) << "said \"" << sentences[0].text << "\", pasted \"" << *pasted << "\"";
  EXPECT_TRUE(wrote(*program_, "Nothing names the focused window"));
  EXPECT_TRUE(wrote(*program_, "paste chord sent (ShiftInsert)"));
  EXPECT_TRUE(wrote(*program_, "outcome=inserted"));
  EXPECT_TRUE(wrote(*program_, "leaving the transcript on the clipboard"));
  EXPECT_NE(desk_.clipboard(), kClipboardBefore) << "the old clipboard came back over an unconfirmed dictation";
}

}  // namespace
}  // namespace quorvel::desktop_dictation
