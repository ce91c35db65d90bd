#pragma once

// Everything a desktop dictation runs against, private to one test: a PulseAudio daemon with two
// null sinks ("speakers", the default sink, for feedback sounds; "microphone", whose monitor is the
// default source, so what is played into it is what the microphone hears), an X display with a
// session bus and tray host, a fresh home whose models folder holds the tiny trained GigaAM model
// and whose settings select it (local speech, no clean-up; or no settings, for a first start made
// through the pages), the target application, and the real `quorvel` binary.
// The target is a bare X window of the test's own, or, under a real window manager (openbox), a
// GTK text field or xterm running a program that records the bytes it receives.
//
//   DictationDesk desk;
//   QUORVEL_REQUIRE(desk.start({{"shortcut_activation", "toggle"}}));
//   auto program = desk.launch({"--start-hidden"});
//   ::kill(program->pid(), SIGUSR2);
//   desk.wait_for_recording(*program);
//   desk.speak(sentence.wav);
//   ::kill(program->pid(), SIGUSR2);
//   auto text = desk.wait_for_paste();

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/testing/private_pulse_server.h"
#include "shell/tests/desktop_session.h"
#include "shell/tests/private_home.h"
#include "shell/tests/running_program.h"
#include "support/temp_folder.h"

namespace quorvel::desktop_dictation {

inline constexpr const char* kModelId = "tiny-gigaam-ctc";
inline constexpr const char* kMicrophoneSink = "microphone";
inline constexpr const char* kOverlayTitle = "Recording";
// The recorder's line once the microphone delivers samples.
inline constexpr const char* kRecordingReady = "Microphone is receiving samples; recording is ready";
// The overlay's line when it shows a notice.
inline constexpr const char* kNoticeShown = "overlay 'notice'";
// The shortcut layer's line once the bindings are registered.
inline constexpr const char* kShortcutsReady = "Shortcuts initialized successfully";

// A sentence over the tiny model's words and its spoken form, padded with digital silence.
struct Sentence {
  std::string text;
  std::filesystem::path wav;
  std::chrono::milliseconds length{0};
};

// `count` sentences with the held-out voices, each padded with `lead` and `tail` of silence (the
// lead lets the voice detector settle, the tail outlasts the capture latency, so neither end cuts
// a word); empty on failure.
std::vector<Sentence> make_sentences(const std::filesystem::path& folder, int count, int seed,
                                     std::chrono::milliseconds lead = std::chrono::milliseconds(600),
                                     std::chrono::milliseconds tail = std::chrono::milliseconds(800));
// The sentences spoken one after the other as one utterance.
std::optional<Sentence> join_sentences(const std::vector<Sentence>& parts, const std::filesystem::path& wav);

// The application the dictation types into.
enum class Target {
  // quorvel_dictation_target: a bare X window that converts CLIPBOARD on Ctrl+V; no window manager.
  kXWindow,
  // quorvel_gtk_field_target: a GtkEntry, under openbox.
  kGtkField,
  // xterm (which pastes PRIMARY) running a recorder of the bytes it receives, in bracketed-paste
  // mode so that each paste's end is seen, under openbox.
  kTerminal,
  // quorvel_gtk_field_target as a Wayland client of the compositor that `start_desktop` starts.
  kWaylandField,
};

// Starts a desktop on the session's bus and points the environment at it; why it cannot, or none.
using DesktopStarter = std::function<std::optional<std::string>(std::map<std::string, std::string>& environment)>;

struct HistoryRow {
  std::string file_name;
  std::string transcription_text;
  std::optional<std::string> post_processed_text;
};

class DictationDesk {
 public:
  DictationDesk();
  ~DictationDesk();
  DictationDesk(const DictationDesk&) = delete;
  DictationDesk& operator=(const DictationDesk&) = delete;

  // Starts the daemons, writes the home (model and settings: the model and local speech selected,
  // no clean-up, onboarding done, history and recordings kept, then `settings` over them) and
  // starts the target, which has the focus. Why it cannot run, or none.
  std::optional<std::string> start(const nlohmann::json& settings = nlohmann::json::object(),
                                   Target target = Target::kXWindow);
  // The same with the target on the Wayland desktop that `start_desktop` brings up once the
  // session's bus runs.
  std::optional<std::string> start_on(const DesktopStarter& start_desktop,
                                      const nlohmann::json& settings = nlohmann::json::object());
  // The same for a first start: the model in the models folder and no settings store. Why it
  // cannot run (also: node, Chromium, the built pages or playwright-core missing), or none.
  std::optional<std::string> start_first_start();
  // The first start walked through the built pages in Chromium against the core on this home's
  // data folder, with the binary as its engine worker (web/e2e/walks/first-start.mjs: the
  // onboarding with the data notice accepted, Settings → Speech & cleanup → the local model, the
  // model chosen on the Models page). What went wrong, or none.
  std::optional<std::string> walk_first_start();

  // The binary started with `arguments`, past its start-up; none (a failure added) otherwise.
  std::unique_ptr<shell::RunningProgram> launch(std::vector<std::string> arguments = {"--start-hidden"});
  // A second launch with `arguments`; its exit status.
  int second_launch(std::vector<std::string> arguments);

  // Waits for the recorder's ready line in the program's output.
  bool wait_for_recording(shell::RunningProgram& program, std::chrono::seconds limit = std::chrono::seconds(30));
  // Plays `wav` into the microphone sink to its end.
  bool speak(const std::filesystem::path& wav);

  // The next text the target received; none within `limit`.
  std::optional<std::string> wait_for_paste(std::chrono::seconds limit = std::chrono::seconds(60));
  // Opens xfce4-terminal as a native window of the Wayland desktop that start_on brought up, next
  // to the field, running the recorder of the bytes it receives; it takes the focus, which the
  // accessibility bus shows. Off the bus (`accessible` false) it stands for the terminals that are
  // never on it; the field's window then shows it is no longer active. Why it cannot, or none.
  std::optional<std::string> open_wayland_terminal(bool accessible = true);
  // The next paste the terminal received, between its bracketed-paste marks; none within `limit`.
  std::optional<std::string> wait_for_terminal_paste(std::chrono::seconds limit = std::chrono::seconds(60));
  // What the target application printed so far (read up to its last awaited line).
  const std::string& target_output() const;
  // Waits for the target application's next line with `text`; false when none comes in `limit`.
  bool wait_for_target_line(const std::string& text, std::chrono::milliseconds limit);
  // Ends the target application (its window goes with it).
  void close_target();
  // The whole screen as `name`.png in the screenshot folder; none (a failure added) when it
  // cannot be taken.
  std::optional<std::filesystem::path> screenshot(const std::string& name);
  // Where the screenshot `name` goes (the folder made).
  std::filesystem::path screenshot_path(const std::string& name) const;
  // The Wayland field's window as it draws itself now, as `name`.png in the screenshot folder
  // (no screenshot tool reaches a headless GNOME's screen); none (a failure added) otherwise.
  std::optional<std::filesystem::path> field_snapshot(const std::string& name);

  // The CLIPBOARD as UTF-8 text; none when no one owns it or the owner refuses.
  std::optional<std::string> clipboard() const;
  // Makes a program of the test's own (xclip) own the CLIPBOARD with `text`.
  bool set_clipboard(const std::string& text) const;

  // The history rows, oldest first.
  std::vector<HistoryRow> history() const;
  // Waits until the history holds `rows` rows.
  std::vector<HistoryRow> wait_for_history(std::size_t rows, std::chrono::seconds limit = std::chrono::seconds(30)) const;
  std::filesystem::path recording(const HistoryRow& row) const { return home_.app_data() / "recordings" / row.file_name; }

  const shell::PrivateHome& home() const { return home_; }
  audio::testing::PrivatePulseServer& pulse() { return pulse_; }
  shell::DesktopSession& session() { return session_; }
  std::filesystem::path scratch() const { return folder_.path() / "scratch"; }

 private:
  // The daemons, the home with the model and `stored` as its settings store (none: no store), and
  // the target of that kind.
  std::optional<std::string> start_home(const std::optional<nlohmann::json>& stored, Target target_kind,
                                        const DesktopStarter& start_desktop = {});

  audio::testing::PrivatePulseServer pulse_;
  test_support::TempFolder folder_;
  shell::PrivateHome home_{folder_.path(), {.logging_off = false}};
  shell::DesktopSession session_{home_};
  // Starts openbox and the GTK field or the terminal; why it cannot, or none.
  std::optional<std::string> start_managed_target(Target target);
  // Where the Wayland field reads the path of its next snapshot.
  std::filesystem::path snapshot_request() const { return folder_.path() / "snapshot-request"; }
  // Makes the recorder of the bytes a terminal receives; the path of its script.
  std::filesystem::path make_terminal_recorder();

  Target target_kind_ = Target::kXWindow;
  std::unique_ptr<shell::RunningProgram> window_manager_;
  std::unique_ptr<shell::RunningProgram> target_;
  std::unique_ptr<shell::RunningProgram> wayland_terminal_;
  // The terminal's recorder: what it received, and how much of it was returned already.
  std::filesystem::path received_;
  std::size_t received_consumed_ = 0;
};

// Lower case words without punctuation, as the sentences are written.
std::string normalized_words(const std::string& text);

// True when `line` is one of the program's output lines so far.
bool output_has(const shell::RunningProgram& program, const std::string& text);

// Whether the program wrote a line with `text`, already read or still to come: lines that other
// threads log have no fixed order, so one may come before the line a test waited for first.
bool wrote(shell::RunningProgram& program, const std::string& text);

}  // namespace quorvel::desktop_dictation
