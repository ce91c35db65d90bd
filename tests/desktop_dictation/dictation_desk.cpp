#include "dictation_desk.h"

#include <signal.h>
#include <sqlite3.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "audio/testing/run_program.h"
#include "shell/tests/run_process.h"
#include "testing/command.h"
#include "testing/prerequisites.h"
#include "tiny_gigaam_support.h"

namespace quorvel::desktop_dictation {

namespace fs = std::filesystem;
using platform::testing::run_command;

namespace {

// The browser the first-start walk drives, as for the browser tests.
constexpr const char* kChromium = "/usr/bin/chromium";

std::chrono::milliseconds wav_length(const fs::path& wav) {
  const auto result = run_command({"soxi", "-D", wav.string()});
  if (!result.ok()) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<long>(std::stod(result.out) * 1000.0));
}

std::string seconds(std::chrono::milliseconds length) { return std::to_string(length.count() / 1000.0); }

constexpr const char* kGtkFieldTitle = "GTK field target";
constexpr const char* kTerminalTitle = "Terminal target";
// Bracketed-paste mode's marks around each paste, and the sequence that turns the mode on.
constexpr std::string_view kPasteStart = "\x1b[200~", kPasteEnd = "\x1b[201~";

// Polls `ready` every 50 ms until it holds or `limit` passes; the processes it watches give no
// signal of their own.
bool poll_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The window manager has announced itself on the root window.
bool window_manager_running() {
  return run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos;
}

// The window titled exactly `title` is the active window.
bool window_active(const std::string& title) {
  const auto found = run_command({"xdotool", "search", "--name", "^" + title + "$"});
  const auto active = run_command({"xdotool", "getactivewindow"});
  return found.ok() && active.ok() && !trimmed(active.out).empty() &&
         found.out.find(trimmed(active.out)) != std::string::npos;
}

std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::vector<Sentence> make_sentences(const fs::path& folder, int count, int seed, std::chrono::milliseconds lead,
                                     std::chrono::milliseconds tail) {
  fs::create_directories(folder / "raw");
  const auto utterances = tiny_gigaam::synthesize_held_out(folder / "raw", count, seed);
  if (utterances.size() != static_cast<std::size_t>(count)) return {};
  std::vector<Sentence> sentences;
  for (const auto& utterance : utterances) {
    const fs::path padded = folder / utterance.wav.filename();
    if (!run_command({"sox", "-D", utterance.wav.string(), padded.string(), "pad", seconds(lead), seconds(tail)}).ok())
      return {};
    sentences.push_back({utterance.text, padded, wav_length(padded)});
  }
  return sentences;
}

std::optional<Sentence> join_sentences(const std::vector<Sentence>& parts, const fs::path& wav) {
  std::vector<std::string> argv{"sox", "-D"};
  std::string text;
  for (const auto& part : parts) {
    argv.push_back(part.wav.string());
    text += (text.empty() ? "" : " ") + part.text;
  }
  argv.push_back(wav.string());
  if (parts.size() == 1) argv = {"cp", parts[0].wav.string(), wav.string()};
  if (!run_command(argv).ok()) return std::nullopt;
  return Sentence{text, wav, wav_length(wav)};
}

DictationDesk::DictationDesk() = default;

DictationDesk::~DictationDesk() {
  wayland_terminal_.reset();
  target_.reset();
}

std::optional<std::string> DictationDesk::start(const nlohmann::json& settings, Target target_kind) {
  nlohmann::json stored = {{"selected_model", kModelId},  {"speech_provider", "local"}, {"cleanup_enabled", false},
                           {"onboarding_completed", true}, {"history_enabled", true}, {"keep_recordings", true}};
  stored.update(settings);
  return start_home(stored, target_kind);
}

std::optional<std::string> DictationDesk::start_on(const DesktopStarter& start_desktop, const nlohmann::json& settings) {
  nlohmann::json stored = {{"selected_model", kModelId},  {"speech_provider", "local"}, {"cleanup_enabled", false},
                           {"onboarding_completed", true}, {"history_enabled", true}, {"keep_recordings", true}};
  stored.update(settings);
  return start_home(stored, Target::kWaylandField, start_desktop);
}

std::optional<std::string> DictationDesk::start_first_start() {
  if (auto missing = platform::testing::missing_tools({"node"})) return missing;
  const fs::path web = QUORVEL_WEB_DIR;
  for (const fs::path& needed : {fs::path(kChromium), web / "dist" / "index.html", web / "node_modules" / "playwright-core"})
    if (!fs::exists(needed)) return needed.string() + " is missing (the browser tests' set-up)";
  return start_home(std::nullopt, Target::kXWindow);
}

std::optional<std::string> DictationDesk::walk_first_start() {
  const fs::path web = QUORVEL_WEB_DIR;
  std::map<std::string, std::string> environment = home_.environment();
  environment["QUORVEL_IPC_HOST"] = QUORVEL_IPC_HOST;
  environment["QUORVEL_CHROMIUM"] = kChromium;
  const auto walked = shell::run_process(
      "/usr/bin/env",
      {"env", "node", (web / "e2e" / "walks" / "first-start.mjs").string(), "--data-dir", home_.app_data().string(),
       "--worker", shell::quorvel_binary().string(), "--model", kModelId, "--shots", (folder_.path() / "shots").string()},
      environment);
  if (walked.status == 0 && walked.out.find("walked") != std::string::npos) return std::nullopt;
  return "the first start through the pages failed (" + std::to_string(walked.status) + "):\n" + walked.out + walked.err;
}

std::optional<std::string> DictationDesk::start_home(const std::optional<nlohmann::json>& stored,
                                                     Target target_kind, const DesktopStarter& start_desktop) {
  if (auto missing = platform::testing::missing_tools({"espeak-ng", "sox", "soxi", "paplay", "pactl", "xclip"}))
    return missing;
  if (auto failed = pulse_.start({"module-null-sink sink_name=speakers", std::string("module-null-sink sink_name=") +
                                                                             kMicrophoneSink})) {
    return "a PulseAudio daemon cannot be started here: " + *failed;
  }
  if (!pulse_.set_default_sink("speakers") || !pulse_.set_default_source(std::string(kMicrophoneSink) + ".monitor"))
    return "the default sink and source cannot be set: " + pulse_.log();
  if (auto failed = session_.start()) return failed;
  for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG"})
    if (const char* value = std::getenv(name)) session_.environment()[name] = value;

  fs::create_directories(scratch());
  fs::create_directories(home_.models());
  fs::copy_file(tiny_gigaam::model_path(), home_.models() / (std::string(kModelId) + ".gguf"));
  if (stored) std::ofstream(home_.app_data() / "settings_store.json") << nlohmann::json{{"settings", *stored}}.dump();

  target_kind_ = target_kind;
  if (target_kind == Target::kWaylandField) {
    if (auto failed = start_desktop(session_.environment())) return failed;
    auto environment = session_.environment();
    environment["GDK_BACKEND"] = "wayland";
    const fs::path field = QUORVEL_GTK_FIELD_TARGET;
    target_ = std::make_unique<shell::RunningProgram>(
        field, std::vector<std::string>{field.string(), "--snapshots", snapshot_request().string()}, environment);
    if (!target_->wait_for_line("ready", std::chrono::seconds(30)))
      return "the GTK field did not start: " + target_->output();
    return std::nullopt;
  }
  if (target_kind != Target::kXWindow) return start_managed_target(target_kind);
  const fs::path target = QUORVEL_DICTATION_TARGET;
  target_ = std::make_unique<shell::RunningProgram>(target, std::vector<std::string>{target.string()},
                                                    session_.environment());
  if (!target_->wait_for_line("ready ", std::chrono::seconds(30)))
    return "the target application did not start: " + target_->output();
  return std::nullopt;
}

std::optional<std::string> DictationDesk::start_managed_target(Target target) {
  if (auto missing = platform::testing::missing_tools({"openbox", "xterm", "xprop", "import"})) return missing;
  auto environment = session_.environment();
  window_manager_ = std::make_unique<shell::RunningProgram>(
      "/bin/sh", std::vector<std::string>{"sh", "-c", "exec openbox --sm-disable"}, environment);
  if (!poll_until(window_manager_running, std::chrono::seconds(30))) return "openbox did not take over the display";

  std::string title;
  if (target == Target::kGtkField) {
    title = kGtkFieldTitle;
    const fs::path field = QUORVEL_GTK_FIELD_TARGET;
    target_ = std::make_unique<shell::RunningProgram>(field, std::vector<std::string>{field.string()}, environment);
    if (!target_->wait_for_line("ready", std::chrono::seconds(30)))
      return "the GTK field did not start: " + target_->output();
  } else {
    title = kTerminalTitle;
    const fs::path recorder = make_terminal_recorder();
    environment["LC_ALL"] = "C.UTF-8";
    target_ = std::make_unique<shell::RunningProgram>(
        "/bin/sh",
        std::vector<std::string>{"sh", "-c", "exec xterm -u8 -T '" + title + "' -e sh " + recorder.string()},
        environment);
  }
  if (!poll_until([&] { return window_active(title); }, std::chrono::seconds(30)))
    return "the target window never became the active window: " + target_->output();
  return std::nullopt;
}

fs::path DictationDesk::make_terminal_recorder() {
  received_ = scratch() / "terminal-received";
  received_consumed_ = 0;
  std::ofstream(received_).close();
  // Raw, so no byte is changed; tee shows what came, as a shell's echo would.
  const fs::path recorder = scratch() / "recorder.sh";
  std::ofstream(recorder) << "stty raw -echo\nprintf '\\033[?2004h'\nexec tee " << received_.string() << "\n";
  return recorder;
}

std::optional<std::string> DictationDesk::open_wayland_terminal(bool accessible) {
  if (auto missing = platform::testing::missing_tools({"xfce4-terminal"})) return missing;
  auto environment = session_.environment();
  environment["GDK_BACKEND"] = "wayland";
  environment["LC_ALL"] = "C.UTF-8";
  if (!accessible) environment["NO_AT_BRIDGE"] = "1";
  const fs::path recorder = make_terminal_recorder();
  wayland_terminal_ = std::make_unique<shell::RunningProgram>(
      "/bin/sh",
      std::vector<std::string>{"sh", "-c", "exec xfce4-terminal --disable-server -T '" + std::string(kTerminalTitle) +
                                               "' -x sh " + recorder.string()},
      environment);
  const auto reader = [](const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"env", "-u", "NO_AT_BRIDGE", "/usr/bin/python3", QUORVEL_ACCESSIBLE_TEXTS};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv);
  };
  if (!accessible) {
    const auto left = reader({"inactive", "quorvel_gtk_field_target", "30"});
    if (!left.ok()) return "the field kept the focus: " + left.out + left.err;
    return std::nullopt;
  }
  const auto focused = reader({"focused", "xfce4-terminal", "30"});
  if (!focused.ok() || focused.out.find("terminal") == std::string::npos)
    return "the terminal never had the focus: " + focused.out + focused.err + wayland_terminal_->output();
  return std::nullopt;
}

std::unique_ptr<shell::RunningProgram> DictationDesk::launch(std::vector<std::string> arguments) {
  std::string output;
  auto program = session_.start_program(std::move(arguments), &output);
  if (!program) ADD_FAILURE() << "the desktop start did not complete:\n" << output;
  return program;
}

int DictationDesk::second_launch(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), shell::quorvel_binary().string());
  const auto result = shell::run_process(shell::quorvel_binary(), arguments, session_.environment());
  if (result.status != 0) ADD_FAILURE() << "second launch: " << result.out << result.err;
  return result.status;
}

bool DictationDesk::wait_for_recording(shell::RunningProgram& program, std::chrono::seconds limit) {
  const bool ready = program.wait_for_line(kRecordingReady, limit).has_value();
  if (!ready) ADD_FAILURE() << "the recording did not start:\n" << program.output();
  return ready;
}

bool DictationDesk::speak(const fs::path& wav) {
  const bool played = pulse_.play(kMicrophoneSink, wav);
  if (!played) ADD_FAILURE() << "paplay failed: " << pulse_.log();
  return played;
}

std::optional<std::string> DictationDesk::wait_for_paste(std::chrono::seconds limit) {
  if (!target_) return std::nullopt;
  if (target_kind_ == Target::kTerminal) return wait_for_terminal_paste(limit);
  const std::string mark = target_kind_ == Target::kXWindow ? "pasted " : "text ";
  const auto line = target_->wait_for_line(mark, limit);
  if (!line) return std::nullopt;
  return unescaped(line->substr(line->find(mark) + mark.size()));
}

std::optional<std::string> DictationDesk::wait_for_terminal_paste(std::chrono::seconds limit) {
  std::optional<std::string> paste;
  poll_until(
      [&] {
        std::ifstream in(received_, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string received = bytes.str();
        const auto start = received.find(kPasteStart, received_consumed_);
        if (start == std::string::npos) return false;
        const auto end = received.find(kPasteEnd, start);
        if (end == std::string::npos) return false;
        paste = received.substr(start + kPasteStart.size(), end - start - kPasteStart.size());
        received_consumed_ = end + kPasteEnd.size();
        return true;
      },
      limit);
  return paste;
}

void DictationDesk::close_target() {
  if (target_) target_->stop(SIGTERM);
  target_.reset();
}

fs::path DictationDesk::screenshot_path(const std::string& name) const {
  const fs::path folder = QUORVEL_DICTATION_SHOTS;
  fs::create_directories(folder);
  return folder / (name + ".png");
}

std::optional<fs::path> DictationDesk::screenshot(const std::string& name) {
  const fs::path shot = screenshot_path(name);
  const auto taken = run_command({"import", "-window", "root", shot.string()});
  if (!taken.ok()) {
    ADD_FAILURE() << "no screenshot: " << taken.err;
    return std::nullopt;
  }
  return shot;
}

std::string normalized_words(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '\'')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

const std::string& DictationDesk::target_output() const {
  static const std::string kNone;
  return target_ ? target_->output() : kNone;
}

bool DictationDesk::wait_for_target_line(const std::string& text, std::chrono::milliseconds limit) {
  return target_ && target_->wait_for_line(text, limit).has_value();
}

std::optional<fs::path> DictationDesk::field_snapshot(const std::string& name) {
  const fs::path shot = screenshot_path(name);
  fs::remove(shot);
  std::ofstream(snapshot_request()) << shot.string();
  if (!target_ || ::kill(target_->pid(), SIGUSR1) != 0 ||
      !target_->wait_for_line("snapshot " + shot.string(), std::chrono::seconds(20))) {
    ADD_FAILURE() << "the field drew no snapshot";
    return std::nullopt;
  }
  return shot;
}

std::optional<std::string> DictationDesk::clipboard() const {
  const auto result = run_command({"timeout", "20", "xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"});
  if (!result.ok()) return std::nullopt;
  return result.out;
}

bool DictationDesk::set_clipboard(const std::string& text) const {
  const fs::path file = scratch() / "clipboard.txt";
  std::ofstream(file) << text;
  // xclip forks a child that owns the selection until another client takes it; the child keeps
  // the output open, so its output goes to a file rather than a pipe read to its end.
  const fs::path log = scratch() / "xclip.log";
  return audio::testing::run_program({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", file.string()},
                                     &log);
}

std::vector<HistoryRow> DictationDesk::history() const {
  std::vector<HistoryRow> rows;
  sqlite3* db = nullptr;
  const fs::path path = home_.app_data() / "history.db";
  if (!fs::exists(path) || sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT file_name, transcription_text, post_processed_text FROM transcription_history "
                         "ORDER BY id",
                         -1, &query, nullptr) == SQLITE_OK) {
    const auto text = [query](int column) {
      const auto* value = sqlite3_column_text(query, column);
      return value ? std::optional<std::string>(reinterpret_cast<const char*>(value)) : std::nullopt;
    };
    while (sqlite3_step(query) == SQLITE_ROW) rows.push_back({text(0).value_or(""), text(1).value_or(""), text(2)});
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

std::vector<HistoryRow> DictationDesk::wait_for_history(std::size_t rows, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto found = history();
  // The history is written by another process, which gives no signal here; a short poll with a deadline.
  while (found.size() < rows && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = history();
  }
  return found;
}

bool output_has(const shell::RunningProgram& program, const std::string& text) {
  return program.output().find(text) != std::string::npos;
}

bool wrote(shell::RunningProgram& program, const std::string& text) {
  return output_has(program, text) || program.wait_for_line(text).has_value();
}

}  // namespace quorvel::desktop_dictation
