#include "shell/cli.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/debug_text.h"
#include "core/utf8.h"

namespace quorvel::shell {
namespace {

constexpr std::string_view kDescription = "Quorvel - voice input for AI prompts";

enum class ValueKind { flag, path, text, unsigned_integer };

struct OptionSpec {
  std::string_view long_name;
  char short_name;  // '\0' when the option has no short form
  ValueKind kind;
  std::string_view value_name;
  std::string_view help;
};

// Declaration order of CliArgs; the order of the help text.
constexpr std::array<OptionSpec, 13> kOptions{{
    {"start-hidden", '\0', ValueKind::flag, "", "Start with the main window hidden"},
    {"no-tray", '\0', ValueKind::flag, "", "Disable the system tray icon"},
    {"toggle-transcription", '\0', ValueKind::flag, "",
     "Toggle transcription on/off (sent to running instance)"},
    {"toggle-post-process", '\0', ValueKind::flag, "",
     "Toggle transcription with post-processing on/off (sent to running instance)"},
    {"cancel", '\0', ValueKind::flag, "", "Cancel the current operation (sent to running instance)"},
    {"debug", '\0', ValueKind::flag, "", "Enable debug mode with verbose logging"},
    {"transcribe-file", 'f', ValueKind::path, "WAV",
     "Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the same batch transcription path as the "
     "app "
     "\xE2\x80\x94 no mic, no VAD, no download (the model must already be installed)"},
    {"model", '\0', ValueKind::text, "MODEL",
     "Model id to load for --transcribe-file (default: the selected model)"},
    {"device-index", '\0', ValueKind::unsigned_integer, "DEVICE_INDEX",
     "Hard-select the compute device for --transcribe-file by its registry index (see --list-devices). Omit "
     "to "
     "use the persisted accelerator setting. zelcor-engine (whisper-family) models only"},
    {"list-devices", '\0', ValueKind::flag, "",
     "List the zelcor-engine compute devices (with indices) and exit"},
    {"list-models", '\0', ValueKind::flag, "",
     "List the available models (with ids) and exit. Pass an id to --model. Honors --json for "
     "machine-readable "
     "output"},
    {"repeat", '\0', ValueKind::unsigned_integer, "REPEAT",
     "Repeat the transcription N times (best_ms reports the fastest run)"},
    {"json", '\0', ValueKind::flag, "", "Emit --transcribe-file results as JSON"},
}};

// The option as error texts name it: "--model <MODEL>" or "--json".
std::string display_name(const OptionSpec& spec) {
  std::string name = "--" + std::string(spec.long_name);
  if (spec.kind != ValueKind::flag) name += " <" + std::string(spec.value_name) + ">";
  return name;
}

std::string usage_line(std::string_view program_name) {
  return "Usage: " + std::string(program_name) + " [OPTIONS]";
}

CliExit rejection(std::string_view program_name, const std::string& message) {
  return CliExit{
      2, false,
      "error: " + message + "\n\n" + usage_line(program_name) + "\n\nFor more information, try '--help'.\n"};
}

std::string program_name_of(std::span<const std::string> arguments) {
  if (arguments.empty()) return "quorvel";
  std::filesystem::path path(arguments.front());
  std::string name = path.filename().string();
  return name.empty() ? "quorvel" : core::utf8_lossy(name);
}

// An optional '+', then one or more ASCII digits, within 64 bits.
std::variant<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::string("cannot parse integer from empty string");
  std::string_view digits = text.front() == '+' ? text.substr(1) : text;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::string("invalid digit found in string");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) return std::string("number too large to fit in target type");
  if (error != std::errc() || end != digits.data() + digits.size())
    return std::string("invalid digit found in string");
  return value;
}

bool looks_like_option(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

void store_flag(CliArgs& args, std::string_view name) {
  if (name == "start-hidden")
    args.start_hidden = true;
  else if (name == "no-tray")
    args.no_tray = true;
  else if (name == "toggle-transcription")
    args.toggle_transcription = true;
  else if (name == "toggle-post-process")
    args.toggle_post_process = true;
  else if (name == "cancel")
    args.cancel = true;
  else if (name == "debug")
    args.debug = true;
  else if (name == "list-devices")
    args.list_devices = true;
  else if (name == "list-models")
    args.list_models = true;
  else if (name == "json")
    args.json = true;
}

const OptionSpec* find_long(std::string_view name) {
  for (const auto& spec : kOptions)
    if (spec.long_name == name) return &spec;
  return nullptr;
}

const OptionSpec* find_short(char name) {
  for (const auto& spec : kOptions)
    if (spec.short_name != '\0' && spec.short_name == name) return &spec;
  return nullptr;
}

constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 was detected in one or more arguments";

std::string unexpected_argument(std::string_view argument) {
  return "unexpected argument '" + core::utf8_lossy(argument) + "' found";
}

}  // namespace

bool is_headless(const CliArgs& args) {
  return args.transcribe_file.has_value() || args.list_devices || args.list_models;
}

std::string cli_help_text(std::string_view program_name) {
  struct Row {
    std::string left;
    std::string_view help;
  };
  std::vector<Row> rows;
  for (const auto& spec : kOptions) {
    std::string left =
        spec.short_name != '\0' ? std::string("  -") + spec.short_name + ", " : std::string(6, ' ');
    left += display_name(spec);
    rows.push_back({std::move(left), spec.help});
  }
  rows.push_back({"  -h, --help", "Print help"});
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.left.size());

  std::string text = std::string(kDescription) + "\n\n" + usage_line(program_name) + "\n\nOptions:\n";
  for (const auto& row : rows) {
    text += row.left;
    text += std::string(width - row.left.size() + 2, ' ');
    text += row.help;
    text += '\n';
  }
  return text;
}

CliParseResult parse_command_line(std::span<const std::string> arguments) {
  const std::string program = program_name_of(arguments);
  CliArgs args;
  std::vector<std::string_view> seen;

  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const OptionSpec* spec = nullptr;
    std::optional<std::string_view> inline_value;

    if (argument == "--") {
      if (i + 1 < arguments.size()) {
        if (!core::is_valid_utf8(arguments[i + 1])) return rejection(program, std::string(kInvalidUtf8));
        return rejection(program, unexpected_argument(arguments[i + 1]));
      }
      break;
    }
    if (argument.starts_with("--")) {
      const std::string_view body = argument.substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      if (equals != std::string_view::npos) inline_value = body.substr(equals + 1);
      if (!core::is_valid_utf8(name)) return rejection(program, std::string(kInvalidUtf8));
      if (name == "help") {
        if (inline_value)
          return rejection(program, "unexpected value '" + core::utf8_lossy(*inline_value) +
                                        "' for '--help' found; no more were expected");
        return CliExit{0, true, cli_help_text(program)};
      }
      spec = find_long(name);
      if (spec == nullptr) return rejection(program, unexpected_argument("--" + std::string(name)));
    } else if (looks_like_option(argument)) {
      if (argument == "-h") return CliExit{0, true, cli_help_text(program)};
      spec = find_short(argument[1]);
      if (spec == nullptr) {
        if (!core::is_valid_utf8(argument)) return rejection(program, std::string(kInvalidUtf8));
        return rejection(program, unexpected_argument(argument));
      }
      std::string_view rest = argument.substr(2);
      if (rest.starts_with('=')) rest.remove_prefix(1);
      if (argument.size() > 2) inline_value = rest;
    } else {
      if (!core::is_valid_utf8(argument)) return rejection(program, std::string(kInvalidUtf8));
      return rejection(program, unexpected_argument(argument));
    }

    if (std::find(seen.begin(), seen.end(), spec->long_name) != seen.end())
      return rejection(program, "the argument '" + display_name(*spec) + "' cannot be used multiple times");
    seen.push_back(spec->long_name);

    if (spec->kind == ValueKind::flag) {
      if (inline_value)
        return rejection(program, "unexpected value '" + core::utf8_lossy(*inline_value) + "' for '" +
                                      display_name(*spec) + "' found; no more were expected");
      store_flag(args, spec->long_name);
      continue;
    }

    std::string_view value;
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < arguments.size() && !looks_like_option(arguments[i + 1])) {
      value = arguments[++i];
    } else {
      return rejection(program,
                       "a value is required for '" + display_name(*spec) + "' but none was supplied");
    }

    if (spec->kind == ValueKind::path) {
      args.transcribe_file = std::filesystem::path(std::string(value));
      continue;
    }
    if (!core::is_valid_utf8(value)) return rejection(program, std::string(kInvalidUtf8));
    if (spec->kind == ValueKind::text) {
      args.model = std::string(value);
      continue;
    }
    const auto parsed = parse_unsigned(value);
    if (const auto* error = std::get_if<std::string>(&parsed))
      return rejection(
          program, "invalid value '" + std::string(value) + "' for '" + display_name(*spec) + "': " + *error);
    (spec->long_name == "repeat" ? args.repeat : args.device_index) = std::get<std::uint64_t>(parsed);
  }
  return args;
}

std::string to_debug_string(const CliArgs& args) {
  using core::debug;
  using core::debug_optional;
  const auto path = args.transcribe_file
                        ? std::optional<std::string>(core::utf8_lossy(args.transcribe_file->native()))
                        : std::nullopt;
  return "CliArgs { start_hidden: " + debug(args.start_hidden) + ", no_tray: " + debug(args.no_tray) +
         ", toggle_transcription: " + debug(args.toggle_transcription) +
         ", toggle_post_process: " + debug(args.toggle_post_process) + ", cancel: " + debug(args.cancel) +
         ", debug: " + debug(args.debug) + ", transcribe_file: " + debug_optional(path) +
         ", model: " + debug_optional(args.model) + ", device_index: " + debug_optional(args.device_index) +
         ", list_devices: " + debug(args.list_devices) + ", list_models: " + debug(args.list_models) +
         ", repeat: " + debug_optional(args.repeat) + ", json: " + debug(args.json) + " }";
}

}  // namespace quorvel::shell
