#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace quorvel::shell {

// The parsed command line of the desktop role. A plain value: copyable, owning its strings.
struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool debug = false;
  std::optional<std::filesystem::path> transcribe_file;  // platform bytes, need not be UTF-8
  std::optional<std::string> model;                      // UTF-8
  std::optional<std::uint64_t> device_index;
  bool list_devices = false;
  bool list_models = false;
  std::optional<std::uint64_t> repeat;
  bool json = false;

  bool operator==(const CliArgs&) const = default;
};

// A run that lists or transcribes without the user interface.
bool is_headless(const CliArgs& args);

// The parser's answer when it does not yield a record: what to print, where, and the exit status.
struct CliExit {
  int status;      // 0 after a help request, 2 after a rejection
  bool to_stdout;  // help goes to standard output, errors to standard error
  std::string text;
};

using CliParseResult = std::variant<CliArgs, CliExit>;

// Parses the whole argument list; the first element is the program path, whose file name is
// shown in usage and error texts.
CliParseResult parse_command_line(std::span<const std::string> arguments);

// The generated help text for the given program name.
std::string cli_help_text(std::string_view program_name);

// Debug form of the record, as log lines show it.
std::string to_debug_string(const CliArgs& args);

}  // namespace quorvel::shell
