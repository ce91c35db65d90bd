// The first end-to-end road: the real `quorvel` binary finds a GigaAM model in its models folder,
// loads it in the engine worker, transcribes speech made by espeak-ng and sox, prints the text
// and unloads the model. Most cases use the scripted CTC fixture, which says "hi" for every burst
// of sound between stretches of digital silence: the word "hi" spoken twice reads "hi hi".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "testing/prerequisites.h"
#include "support/temp_folder.h"
#include "shell/tests/text_file.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kBinary = QUORVEL_BINARY;
const fs::path kFixtureTool = QUORVEL_GIGAAM_FIXTURE_TOOL;
const fs::path kTinyGigaam = QUORVEL_TINY_GIGAAM_DIR;
constexpr const char* kModel = "scripted-gigaam";

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class HeadlessEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_REQUIRE(platform::testing::missing_tools({"espeak-ng", "sox"}));
    fs::create_directory(wav_dir());
    fs::create_directories(models_dir());
    shell("'" + kFixtureTool.string() + "' '" + (models_dir() / (std::string(kModel) + ".gguf")).string() +
          "'");
    // Two spoken bursts, each between 0.3 s of digital silence (no dither, which would fill it).
    const fs::path spoken = wav_dir() / "spoken.wav";
    shell("espeak-ng -w '" + spoken.string() + "' hi");
    shell("sox -D '" + spoken.string() + "' -r 16000 -c 1 -b 16 -e signed-integer '" + speech().string() +
          "' pad 0.3 0.3 repeat 1");
  }

  ProcessResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kBinary.string());
    return run_process(kBinary, arguments, environment_);
  }

  fs::path app_data() const { return private_home_.app_data(); }
  fs::path models_dir() const { return private_home_.models(); }
  fs::path wav_dir() const { return home_.path() / "wav"; }
  fs::path speech() const { return wav_dir() / "speech.wav"; }
  fs::path log_file() const { return private_home_.log_file(); }

  test_support::TempFolder home_;
  PrivateHome private_home_{home_.path(), {.config_folder = false}};
  std::map<std::string, std::string> environment_ = private_home_.environment();
};

TEST_F(HeadlessEndToEndTest, TheSpokenFileIsTranscribedAndTheModelUnloaded) {
  const auto result = run({"-f", speech().string(), "--model", kModel});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::regex line(
      R"(model=scripted-gigaam device=settings backend=\S+ audio=\d+\.\d{2}s load=\d+ms best=\d+ms )"
      R"(rtf=\d+\.\d{2}x\ntext: hi hi\n)");
  EXPECT_TRUE(std::regex_match(result.out, line)) << result.out;
  const std::string log = read_file(log_file());
  EXPECT_THAT(log, HasSubstr("Model unloaded manually (took "));
  EXPECT_THAT(log, Not(HasSubstr("hi hi")));  // transcripts never reach the log
}

TEST_F(HeadlessEndToEndTest, JsonResultOfRepeatedRunsHasItsKeysInOrder) {
  const auto result =
      run({"-f", speech().string(), "--model", kModel, "--repeat", "3", "--json", "--device-index", "0"});
  ASSERT_EQ(result.status, 0) << result.err;
  const fs::path output = wav_dir() / "result.json";
  std::ofstream(output) << result.out;
  // Python's own reader checks the order of the keys, the runs and the best time.
  const std::string check = R"(/usr/bin/python3 -c '
import json, sys
text = open(sys.argv[1]).read()
assert text.endswith("\n") and text.count("\n") == 1, text
pairs = json.loads(text, object_pairs_hook=lambda p: p)
keys = [k for k, _ in pairs]
assert keys == ["audio_secs", "best_ms", "bound_backend", "load_ms", "model", "requested_device", "rtf", "text",
                "transcribe_ms"], keys
r = dict(pairs)
assert len(r["transcribe_ms"]) == 3 and r["best_ms"] == min(r["transcribe_ms"]), r
assert all(type(t) is int for t in r["transcribe_ms"] + [r["best_ms"], r["load_ms"]]), r
rtf = r["audio_secs"] / (r["best_ms"] / 1000) if r["best_ms"] > 0 else 0.0
assert abs(r["rtf"] - rtf) <= 1e-9 * rtf, r
assert r["model"] == "scripted-gigaam" and r["requested_device"] == "index 0" and r["text"] == "hi hi", r
assert isinstance(r["bound_backend"], str) and r["load_ms"] > 0, r
' )" + output.string();
  EXPECT_EQ(std::system(check.c_str()), 0) << result.out;
}

TEST_F(HeadlessEndToEndTest, AnUnknownDeviceIndexFailsTheLoad) {
  const auto result = run({"-f", speech().string(), "--model", kModel, "--device-index", "99"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, HasSubstr("error: load_model('scripted-gigaam') failed: "));
  EXPECT_THAT(result.err, HasSubstr("99"));
  EXPECT_THAT(read_file(log_file()), HasSubstr("Model unloaded manually (took "));
}

TEST_F(HeadlessEndToEndTest, AllModesTogetherPrintDevicesModelsThenTheResult) {
  const auto result = run({"--list-devices", "--list-models", "-f", speech().string(), "--model", kModel});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto devices = result.out.find("zelcor-engine compute devices:\n");
  const auto models = result.out.find("Available models (\u2713 = installed):\n");
  const auto listed = result.out.find("  \u2713  scripted-gigaam ");
  const auto transcript = result.out.find("model=scripted-gigaam ");
  EXPECT_EQ(devices, 0u) << result.out;
  EXPECT_LT(devices, models);
  EXPECT_LT(models, listed);
  EXPECT_LT(listed, transcript);
  EXPECT_TRUE(result.out.ends_with("text: hi hi\n")) << result.out;
}

TEST_F(HeadlessEndToEndTest, TheSelectedModelIsUsedAndTheMigratedSettingsAreWrittenBack) {
  std::ofstream(app_data() / "settings_store.json") << R"({"settings": {"selected_model": "scripted-gigaam"}})";
  const auto result = run({"-f", speech().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("model=scripted-gigaam device=settings "));
  const auto stored = core::json::parse(read_file(app_data() / "settings_store.json")).to_json();
  EXPECT_EQ(stored["settings"]["selected_model"], "scripted-gigaam");
  EXPECT_EQ(stored["settings"]["settings_schema_version"], 2);
}

TEST_F(HeadlessEndToEndTest, TheTrainedTinyModelGivesItsReferenceTranscripts) {
  // A small GigaAM trained on espeak-ng speech, with the transcripts its reference implementation
  // produced for these utterances.
  fs::copy_file(kTinyGigaam / "tiny-gigaam-ctc.gguf", models_dir() / "tiny-gigaam-ctc.gguf");
  const auto reference =
      core::json::parse(read_file(kTinyGigaam / "reference" / "reference.json")).to_json()["utterances"];
  ASSERT_FALSE(reference.empty());
  for (const auto& utterance : reference) {
    const fs::path wav = kTinyGigaam / "reference" / utterance["wav"].get<std::string>();
    const auto result = run({"-f", wav.string(), "--model", "tiny-gigaam-ctc", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(core::json::parse(result.out).to_json()["text"], utterance["transcript"]) << wav;
  }
}

}  // namespace
}  // namespace quorvel::shell
