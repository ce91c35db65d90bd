#include "shell/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::shell {
namespace {

using ::testing::HasSubstr;

CliParseResult parse(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/opt/quorvel/bin/quorvel");
  return parse_command_line(rest);
}

CliArgs parsed_args(std::vector<std::string> rest) {
  auto result = parse(std::move(rest));
  if (const auto* exit = std::get_if<CliExit>(&result)) {
    ADD_FAILURE() << "rejected: " << exit->text;
    return {};
  }
  return std::get<CliArgs>(result);
}

CliExit parsed_exit(std::vector<std::string> rest) {
  auto result = parse(std::move(rest));
  if (!std::holds_alternative<CliExit>(result)) {
    ADD_FAILURE() << "accepted: " << to_debug_string(std::get<CliArgs>(result));
    return {};
  }
  return std::get<CliExit>(result);
}

TEST(CliTest, EmptyCommandLineLeavesEveryOptionAbsent) {
  EXPECT_EQ(parsed_args({}), CliArgs{});
  EXPECT_EQ(to_debug_string(CliArgs{}),
            "CliArgs { start_hidden: false, no_tray: false, toggle_transcription: false, "
            "toggle_post_process: false, "
            "cancel: false, debug: false, transcribe_file: None, model: None, device_index: None, "
            "list_devices: false, list_models: false, repeat: None, json: false }");
}

TEST(CliTest, EveryOptionLandsInItsField) {
  const CliArgs args =
      parsed_args({"--json", "--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process",
                   "--cancel", "--debug", "--transcribe-file", "a b.wav", "--model=parakeet",
                   "--device-index", "7", "--list-devices", "--list-models", "--repeat=+12"});
  CliArgs expected;
  expected.start_hidden = expected.no_tray = expected.toggle_transcription = expected.toggle_post_process =
      true;
  expected.cancel = expected.debug = expected.list_devices = expected.list_models = expected.json = true;
  expected.transcribe_file = "a b.wav";
  expected.model = "parakeet";
  expected.device_index = 7;
  expected.repeat = 12;
  EXPECT_EQ(args, expected);
}

TEST(CliTest, UnsignedValuesTakeAnOptionalPlusAndDecimalDigits) {
  struct Case {
    std::string value;
    std::uint64_t expected;
  };
  for (const auto& c :
       std::vector<Case>{{"+3", 3}, {"0", 0}, {"007", 7}, {"18446744073709551615", UINT64_MAX}}) {
    EXPECT_EQ(parsed_args({"--repeat", c.value}).repeat, c.expected) << c.value;
    EXPECT_EQ(parsed_args({"--device-index=" + c.value}).device_index, c.expected) << c.value;
  }
}

TEST(CliTest, ShortAndLongTranscribeFileGiveTheSameRecord) {
  const std::string non_utf8 = "rec\xff\xfe.wav";
  const CliArgs expected = parsed_args({"--transcribe-file", non_utf8});
  ASSERT_TRUE(expected.transcribe_file);
  EXPECT_EQ(expected.transcribe_file->native(), non_utf8);
  EXPECT_EQ(parsed_args({"-f", non_utf8}), expected);
  EXPECT_EQ(parsed_args({"-f" + non_utf8}), expected);
  EXPECT_EQ(parsed_args({"--transcribe-file=" + non_utf8}), expected);
}

TEST(CliTest, JsonAloneIsADesktopRun) {
  EXPECT_FALSE(is_headless(parsed_args({"--json"})));
  EXPECT_FALSE(is_headless(parsed_args({"--model", "m", "--repeat", "2", "--device-index", "1"})));
  EXPECT_TRUE(is_headless(parsed_args({"-f", "x.wav"})));
  EXPECT_TRUE(is_headless(parsed_args({"--list-devices"})));
  EXPECT_TRUE(is_headless(parsed_args({"--list-models"})));
}

TEST(CliTest, RejectionsNameTheOffenceAndExitWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"--bogus=1"}, "unexpected argument '--bogus' found"},
      {{"-x"}, "unexpected argument '-x' found"},
      {{"positional"}, "unexpected argument 'positional' found"},
      {{"x", "--transcribe-worker"}, "unexpected argument 'x' found"},
      {{"--transcribe-worker=1"}, "unexpected argument '--transcribe-worker' found"},
      {{"--start-hidden", "--transcribe-worker"}, "unexpected argument '--transcribe-worker' found"},
      {{"--cpu-only"}, "unexpected argument '--cpu-only' found"},
      {{"--repeat", "-1"}, "a value is required for '--repeat <REPEAT>' but none was supplied"},
      {{"--repeat=-1"}, "invalid value '-1' for '--repeat <REPEAT>': invalid digit found in string"},
      {{"--repeat", "3x"}, "invalid value '3x' for '--repeat <REPEAT>': invalid digit found in string"},
      {{"--repeat", "0x10"}, "invalid value '0x10' for '--repeat <REPEAT>': invalid digit found in string"},
      {{"--repeat", " 3"}, "invalid value ' 3' for '--repeat <REPEAT>': invalid digit found in string"},
      {{"--repeat", "+"}, "invalid value '+' for '--repeat <REPEAT>': invalid digit found in string"},
      {{"--repeat", ""}, "invalid value '' for '--repeat <REPEAT>': cannot parse integer from empty string"},
      {{"--device-index", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--device-index <DEVICE_INDEX>': number too large to fit in "
       "target type"},
      {{"--start-hidden", "--start-hidden"}, "the argument '--start-hidden' cannot be used multiple times"},
      {{"-f", "a", "--transcribe-file", "b"},
       "the argument '--transcribe-file <WAV>' cannot be used multiple times"},
      {{"--start-hidden=1"}, "unexpected value '1' for '--start-hidden' found; no more were expected"},
      {{"--json="}, "unexpected value '' for '--json' found; no more were expected"},
      {{"--model"}, "a value is required for '--model <MODEL>' but none was supplied"},
      {{"--model", "--json"}, "a value is required for '--model <MODEL>' but none was supplied"},
      {{"-f"}, "a value is required for '--transcribe-file <WAV>' but none was supplied"},
      {{"--model", "m\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--model=m\xc0\xaf"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"--", "x"}, "unexpected argument 'x' found"},
  };
  for (const auto& c : cases) {
    const CliExit exit = parsed_exit(c.arguments);
    EXPECT_EQ(exit.status, 2) << c.message;
    EXPECT_FALSE(exit.to_stdout) << c.message;
    EXPECT_EQ(exit.text, "error: " + c.message +
                             "\n\nUsage: quorvel [OPTIONS]\n\nFor more information, try '--help'.\n");
  }
}

TEST(CliTest, HelpListsEveryOptionWithItsText) {
  for (const std::string flag : {"--help", "-h"}) {
    const CliExit exit = parsed_exit({"--json", flag, "--bogus"});
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.to_stdout);
    EXPECT_EQ(exit.text, cli_help_text("quorvel"));
  }
  const std::string help = cli_help_text("quorvel");
  EXPECT_TRUE(
      help.starts_with("Quorvel - voice input for AI prompts\n\nUsage: quorvel [OPTIONS]\n\nOptions:\n"));
  const std::vector<std::string> lines{
      "      --start-hidden                 Start with the main window hidden\n",
      "      --no-tray                      Disable the system tray icon\n",
      "      --toggle-transcription         Toggle transcription on/off (sent to running instance)\n",
      "      --toggle-post-process          Toggle transcription with post-processing on/off (sent to "
      "running "
      "instance)\n",
      "      --cancel                       Cancel the current operation (sent to running instance)\n",
      "      --debug                        Enable debug mode with verbose logging\n",
      "  -f, --transcribe-file <WAV>        Transcribe this WAV (16 kHz mono) headlessly and exit. Runs the "
      "same "
      "batch transcription path as the app \xE2\x80\x94 no mic, no VAD, no download (the model must already "
      "be "
      "installed)\n",
      "      --model <MODEL>                Model id to load for --transcribe-file (default: the selected "
      "model)\n",
      "      --device-index <DEVICE_INDEX>  Hard-select the compute device for --transcribe-file by its "
      "registry "
      "index (see --list-devices). Omit to use the persisted accelerator setting. zelcor-engine "
      "(whisper-family) "
      "models only\n",
      "      --list-devices                 List the zelcor-engine compute devices (with indices) and exit\n",
      "      --list-models                  List the available models (with ids) and exit. Pass an id to "
      "--model. "
      "Honors --json for machine-readable output\n",
      "      --repeat <REPEAT>              Repeat the transcription N times (best_ms reports the fastest "
      "run)\n",
      "      --json                         Emit --transcribe-file results as JSON\n",
      "  -h, --help                         Print help\n",
  };
  std::string expected_options;
  for (const auto& line : lines) expected_options += line;
  EXPECT_THAT(help, HasSubstr("Options:\n" + expected_options));
  EXPECT_TRUE(help.ends_with(expected_options));
}

TEST(CliTest, ProgramNameIsTheFileNameOfTheProgramPath) {
  const std::vector<std::string> arguments{"/usr/local/bin/qv-renamed", "--bogus"};
  const auto result = parse_command_line(arguments);
  ASSERT_TRUE(std::holds_alternative<CliExit>(result));
  EXPECT_THAT(std::get<CliExit>(result).text, HasSubstr("Usage: qv-renamed [OPTIONS]"));
  EXPECT_THAT(cli_help_text("qv-renamed"), HasSubstr("Usage: qv-renamed [OPTIONS]"));
}

}  // namespace
}  // namespace quorvel::shell
