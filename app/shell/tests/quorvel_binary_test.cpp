// Runs the real `quorvel` executable and checks what it prints, exits with and leaves on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "support/temp_folder.h"
#include "shell/tests/text_file.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kBinary = QUORVEL_BINARY;
// Without a display the desktop start stops before its set-up step; the desktop start itself is
// tested on a private display (desktop_start_test.cpp).
constexpr std::string_view kNoDisplayStop =
    "Failed to build the application: cannot open the display (DISPLAY is not set)\n";
const std::string kNoDisplay = "[quorvel_lib] " + std::string(kNoDisplayStop);

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Every file or folder below `root`, relative to it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    entries.push_back(fs::relative(entry, root));
  std::sort(entries.begin(), entries.end());
  return entries;
}

class QuorvelBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initial_tree_ = tree(home_.path());
  }

  ProcessResult run(std::vector<std::string> arguments, const fs::path& binary = kBinary) {
    arguments.insert(arguments.begin(), binary.string());
    return run_process(binary, arguments, environment_);
  }

  // The binary copied (not linked: /proc/self/exe resolves links) into a folder of its own.
  fs::path copied_binary() {
    const fs::path folder = fs::canonical(install_.path()) / "app";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(kBinary, folder / "quorvel");
    return folder / "quorvel";
  }

  fs::path platform_log_file() const { return private_home_.log_file(); }
  bool nothing_written() const { return tree(home_.path()) == initial_tree_; }

  test_support::TempFolder home_;
  test_support::TempFolder install_;
  PrivateHome private_home_{home_.path(), {.logging_off = false}};
  std::map<std::string, std::string> environment_ = private_home_.environment();
  std::vector<std::string> initial_tree_;
};

// The console lines of the start-up report, reduced to "LEVEL message-start".
std::vector<std::string> report_levels(const std::string& console) {
  std::vector<std::string> levels;
  const std::regex line(R"(\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[quorvel_lib\] )");
  for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it)
    levels.push_back((*it)[1]);
  return levels;
}

TEST_F(QuorvelBinaryTest, HelpIsPrintedAndExitsWithZero) {
  for (const std::string flag : {"--help", "-h"}) {
    const auto result = run({flag});
    EXPECT_EQ(result.status, 0) << flag;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("Quorvel - voice input for AI prompts\n\nUsage: quorvel [OPTIONS]\n"))
        << result.out;
    for (const std::string text :
         {"--start-hidden                 Start with the main window hidden",
          "--no-tray                      Disable the system tray icon",
          "--toggle-transcription         Toggle transcription on/off (sent to running instance)",
          "--toggle-post-process          Toggle transcription with post-processing on/off (sent to running "
          "instance)",
          "--cancel                       Cancel the current operation (sent to running instance)",
          "--debug                        Enable debug mode with verbose logging",
          "-f, --transcribe-file <WAV>        Transcribe this WAV (16 kHz mono) headlessly and exit.",
          "--model <MODEL>                Model id to load for --transcribe-file (default: the selected "
          "model)",
          "--device-index <DEVICE_INDEX>  Hard-select the compute device for --transcribe-file by its "
          "registry index",
          "--list-devices                 List the zelcor-engine compute devices (with indices) and exit",
          "--list-models                  List the available models (with ids) and exit.",
          "--repeat <REPEAT>              Repeat the transcription N times (best_ms reports the fastest run)",
          "--json                         Emit --transcribe-file results as JSON",
          "-h, --help                         Print help"})
      EXPECT_THAT(result.out, HasSubstr(text));
  }
  EXPECT_TRUE(nothing_written());
}

TEST_F(QuorvelBinaryTest, RejectedCommandLinesExitWithTwoBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"--repeat", "-1"}, "a value is required for '--repeat <REPEAT>'"},
      {{"--repeat=-1"}, "invalid value '-1' for '--repeat <REPEAT>'"},
      {{"--repeat", "3x"}, "invalid value '3x' for '--repeat <REPEAT>'"},
      {{"--repeat", ""}, "invalid value '' for '--repeat <REPEAT>'"},
      {{"--repeat", "18446744073709551616"}, "number too large to fit in target type"},
      {{"--start-hidden", "--start-hidden"}, "the argument '--start-hidden' cannot be used multiple times"},
      {{"--start-hidden=1"}, "unexpected value '1' for '--start-hidden' found"},
      {{"--model"}, "a value is required for '--model <MODEL>' but none was supplied"},
      {{"--cpu-only"}, "unexpected argument '--cpu-only' found"},
      {{"x", "--transcribe-worker"}, "unexpected argument 'x' found"},
      {{"--transcribe-worker=1"}, "unexpected argument '--transcribe-worker' found"},
      {{"--model", "bad\xff"}, "invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.arguments);
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_EQ(result.out, "") << c.error;
    EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n\nUsage: quorvel [OPTIONS]\n\nFor more information, try '--help'.\n"))
        << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.error));
  }
  EXPECT_TRUE(nothing_written());
}

TEST_F(QuorvelBinaryTest, ARejectionBesideAPortableMarkerCreatesNoDataFolder) {
  const fs::path binary = copied_binary();
  write_file(binary.parent_path() / "portable", "Quorvel Portable Mode");
  const auto result = run({"--bogus"}, binary);
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(fs::exists(binary.parent_path() / "Data"));
  EXPECT_TRUE(nothing_written());
}

TEST_F(QuorvelBinaryTest, AcceptedCommandLinesReachTheDesktopRole) {
  environment_["QUORVEL_LOG"] = "info";
  struct Case {
    std::vector<std::string> arguments;
    std::string record;  // fields of the parsed record
    bool headless;
    int status;  // the desktop without a display fails; a missing WAV is a bad input
  };
  const std::vector<Case> cases{
      {{}, "transcribe_file: None, model: None, device_index: None", false, 1},
      {{"--repeat", "+3"}, "repeat: Some(3)", false, 1},
      {{"--repeat", "0"}, "repeat: Some(0)", false, 1},
      {{"--json"}, "repeat: None, json: true }", false, 1},
      {{"-f", "take\xff.wav"}, "transcribe_file: Some(\"take\xEF\xBF\xBD.wav\")", true, 2},
      {{"--transcribe-file", "take\xff.wav", "--model", "m1"},
       "transcribe_file: Some(\"take\xEF\xBF\xBD.wav\"), model: Some(\"m1\")",
       true,
       2},
      {{"--list-models", "--json"}, "list_models: true", true, 0},
  };
  for (const auto& c : cases) {
    const auto result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.record;
    const std::string& console = c.headless ? result.err : result.out;
    if (c.headless) {
      EXPECT_THAT(result.out, Not(HasSubstr("[quorvel_lib]"))) << c.record;
    } else {
      EXPECT_EQ(result.err, kNoDisplayStop) << c.record;
      EXPECT_THAT(console, HasSubstr(kNoDisplay));
    }
    EXPECT_THAT(console, HasSubstr("[INFO][quorvel_lib] Start-up: CliArgs { "));
    EXPECT_THAT(console, HasSubstr(c.record));
    EXPECT_THAT(console, HasSubstr(std::string(" }, headless: ") + (c.headless ? "true" : "false")));
  }
}

TEST_F(QuorvelBinaryTest, TheWorkerRoleIsChosenByTheFirstArgumentOnly) {
  // The worker serves its standard input; at its end (here at once) it exits cleanly, without a
  // reply, and writes nothing but marked log lines.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--transcribe-worker"}, {"--transcribe-worker", "junk", "--cpu-only"}, {"--transcribe-worker", "--bogus", "x\xff"}}) {
    const auto result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.substr(0, 1), "\x01") << line;
  }
  EXPECT_TRUE(nothing_written());
}

TEST_F(QuorvelBinaryTest, MetalResidencyIsOffUnlessOptedInWithExactlyOne) {
  environment_["QUORVEL_LOG"] = "debug";
  struct Case {
    std::optional<std::string> opt_in;
    std::optional<std::string> before;
    std::string after;
  };
  for (const auto& c : std::vector<Case>{{"1", "1", "GGML_METAL_NO_RESIDENCY=None"},
                                         {"1", std::nullopt, "GGML_METAL_NO_RESIDENCY=None"},
                                         {"true", std::nullopt, "GGML_METAL_NO_RESIDENCY=Some(\"1\")"},
                                         {"0", "0", "GGML_METAL_NO_RESIDENCY=Some(\"1\")"},
                                         {" 1", std::nullopt, "GGML_METAL_NO_RESIDENCY=Some(\"1\")"},
                                         {std::nullopt, "yes", "GGML_METAL_NO_RESIDENCY=Some(\"1\")"}}) {
    environment_.erase("KESTRIN_METAL_RESIDENCY");
    environment_.erase("GGML_METAL_NO_RESIDENCY");
    if (c.opt_in) environment_["KESTRIN_METAL_RESIDENCY"] = *c.opt_in;
    if (c.before) environment_["GGML_METAL_NO_RESIDENCY"] = *c.before;
    const auto result = run({});
    EXPECT_THAT(result.out, HasSubstr("Start-up environment: " + c.after + ","))
        << c.opt_in.value_or("(unset)");
  }
}

TEST_F(QuorvelBinaryTest, ConsoleFilterComesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> filter;
    std::vector<std::string> levels;  // of the three start-up records: INFO, DEBUG, ERROR
  };
  const std::vector<Case> cases{
      {std::nullopt, {"INFO", "ERROR"}},
      {"   ", {"INFO", "ERROR"}},
      {"debug", {"INFO", "DEBUG", "ERROR"}},
      {"quorvel_lib::tray=trace,warn", {"ERROR"}},
      {"a=bogus", {"INFO", "ERROR"}},
      {"x/y/z", {"INFO", "ERROR"}},
      {",", {"ERROR"}},
      {"info/pat", {"INFO", "ERROR"}},
      {"foo", {}},
      {"quorvel=trace", {"INFO", "DEBUG", "ERROR"}},
      {"off", {}},
      {"inf\xff", {"INFO", "ERROR"}},
  };
  for (const auto& c : cases) {
    environment_.erase("QUORVEL_LOG");
    if (c.filter) environment_["QUORVEL_LOG"] = *c.filter;
    const auto result = run({});
    EXPECT_EQ(report_levels(result.out), c.levels) << c.filter.value_or("(unset)") << "\n" << result.out;
    EXPECT_EQ(result.err, kNoDisplayStop);
  }
}

TEST_F(QuorvelBinaryTest, FileTargetWritesFormattedLinesWhateverTheConsoleShows) {
  environment_["QUORVEL_LOG"] = "off";
  const auto result = run({"--debug"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const std::string text = read_file(platform_log_file());
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*)");
  for (const auto& each : split_lines(text)) EXPECT_TRUE(std::regex_match(each, line)) << each;
  EXPECT_EQ(report_levels(text), (std::vector<std::string>{"INFO", "DEBUG", "ERROR"})) << text;
  EXPECT_THAT(text, HasSubstr("debug: true"));
}

TEST_F(QuorvelBinaryTest, ALiveLogFileAtTheLimitIsRotatedAtStart) {
  fs::create_directories(platform_log_file().parent_path());
  write_file(platform_log_file(), std::string(2'000'000, 'x'));
  run({});
  std::vector<fs::path> rotated;
  for (const auto& entry : fs::directory_iterator(platform_log_file().parent_path()))
    if (entry.path() != platform_log_file()) rotated.push_back(entry.path());
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_TRUE(std::regex_match(rotated[0].filename().string(),
                               std::regex(R"(quorvel_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")));
  EXPECT_EQ(fs::file_size(rotated[0]), 2'000'000u);
  EXPECT_THAT(read_file(platform_log_file()), Not(HasSubstr("xxx")));
  EXPECT_THAT(read_file(platform_log_file()), HasSubstr(kNoDisplay));
}

TEST_F(QuorvelBinaryTest, AnUncreatableLogFolderDropsOnlyTheFileTarget) {
  write_file(home_.path() / "blocked", "a file where the state folder should be");
  environment_["XDG_STATE_HOME"] = (home_.path() / "blocked").string();
  const auto result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("quorvel: logging to the console only, no log file: cannot create "));
  EXPECT_THAT(result.out, HasSubstr(kNoDisplay));
}

struct PortableCase {
  std::string name;
  std::optional<std::string> marker;  // nullopt: no marker; "<dir>": a folder named `portable`
  bool data_present;
  bool portable;
  bool upgrade_line;
  std::optional<std::string> marker_after;
  mode_t folder_mode = 0700;
};

TEST_F(QuorvelBinaryTest, PortableProbe) {
  const std::vector<PortableCase> cases{
      {"accepted with line end", "Quorvel Portable Mode\n", true, true, false, "Quorvel Portable Mode\n"},
      {"trimmed prefix match", "  Kestrin Portable Mode and more", true, true, false,
       "  Kestrin Portable Mode and more"},
      {"accepted, Data created", "Orvana Portable Mode", false, true, false, "Orvana Portable Mode"},
      {"too short with Data is upgraded", "Quorvel Portable", true, true, true, "Quorvel Portable Mode"},
      {"too short without Data", "Quorvel Portable", false, false, false, "Quorvel Portable"},
      {"other text with Data is upgraded", "my notes", true, true, true, "Quorvel Portable Mode"},
      {"not UTF-8 with Data is upgraded", "Quorvel Portable Mode\xff", true, true, true, "Quorvel Portable Mode"},
      {"empty with Data is upgraded", "", true, true, true, "Quorvel Portable Mode"},
      {"blank with Data is upgraded", " \n\t\n", true, true, true, "Quorvel Portable Mode"},
      {"empty without Data", "", false, false, false, ""},
      // The upgrade cannot overwrite a folder; portable mode is on all the same.
      {"a folder named portable", "<dir>", true, true, true, std::nullopt},
      {"a folder named portable without Data", "<dir>", false, false, false, std::nullopt},
      {"no marker", std::nullopt, true, false, false, std::nullopt},
      {"folder writable by the group", "Quorvel Portable Mode", true, false, false, "Quorvel Portable Mode",
       0770},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::TempFolder install;
    const fs::path folder = fs::canonical(install.path()) / "app";
    fs::create_directory(folder);
    fs::copy_file(kBinary, folder / "quorvel");
    const fs::path marker = folder / "portable";
    const fs::path data = folder / "Data";
    if (c.marker == "<dir>") {
      fs::create_directory(marker);
    } else if (c.marker) {
      write_file(marker, *c.marker);
    }
    if (c.data_present) fs::create_directory(data);
    ::chmod(folder.c_str(), c.folder_mode);

    environment_["QUORVEL_LOG"] = "debug";
    environment_.erase("HF_HOME");
    const auto result = run({}, folder / "quorvel");

    std::string expected_err;
    if (c.upgrade_line) expected_err += "[portable] upgrading legacy empty marker to magic string\n";
    if (c.portable)
      expected_err += "[portable] data dir: " + data.string() +
                      "\n[portable] Hugging Face home: " + (data / "huggingface").string() + "\n";
    if (c.folder_mode != 0700)
      expected_err +=
          "[portable] ignoring the portable marker: " + folder.string() + " is writable by other users\n";
    expected_err += kNoDisplayStop;
    EXPECT_EQ(result.err, expected_err);
    if (c.marker_after) {
      EXPECT_EQ(read_file(marker), *c.marker_after);
    } else if (c.marker == "<dir>") {
      EXPECT_TRUE(fs::is_directory(marker));
    }
    if (c.folder_mode != 0700) {
      // Refused for safety: recorded in the log as a warning too, not only on standard error.
      EXPECT_THAT(read_file(platform_log_file()),
                  HasSubstr("[portable] ignoring the portable marker: " + folder.string() + " is writable by other users"));
      EXPECT_THAT(read_file(platform_log_file()), HasSubstr("WARN"));
    }
    EXPECT_EQ(fs::is_directory(data), c.portable || c.data_present);

    if (c.portable) {
      EXPECT_THAT(result.out, HasSubstr("HF_HOME=Some(\"" + (data / "huggingface").string() +
                                        "\"), startup_hf_home=None, portable=Some(\"" + data.string() +
                                        "\"), logs=Some(\"" + (data / "logs").string() + "\")"));
      EXPECT_THAT(read_file(data / "logs" / "quorvel.log"), HasSubstr(kNoDisplay));
      EXPECT_FALSE(fs::exists(platform_log_file()));
    } else {
      EXPECT_THAT(result.out, HasSubstr("HF_HOME=None, startup_hf_home=None, portable=None"));
      EXPECT_FALSE(fs::exists(data / "logs"));
      EXPECT_TRUE(fs::exists(platform_log_file()));
    }
    fs::remove_all(home_.path() / "state" / "app.quorvel.desktop");
  }
}

TEST_F(QuorvelBinaryTest, PortableModeKeepsTheHubHomeFoundAtStart) {
  const fs::path binary = copied_binary();
  write_file(binary.parent_path() / "portable", "Quorvel Portable Mode");
  environment_["QUORVEL_LOG"] = "debug";
  environment_["HF_HOME"] = "/srv/hub cache";
  const auto result = run({}, binary);
  const fs::path data = binary.parent_path() / "Data";
  EXPECT_THAT(result.out, HasSubstr("HF_HOME=Some(\"" + (data / "huggingface").string() +
                                    "\"), startup_hf_home=Some(\"/srv/hub cache\")"));

  fs::remove(binary.parent_path() / "portable");
  EXPECT_THAT(run({}, binary).out,
              HasSubstr("HF_HOME=Some(\"/srv/hub cache\"), startup_hf_home=Some(\"/srv/hub cache\"), "
                        "portable=None"));
}

}  // namespace
}  // namespace quorvel::shell
