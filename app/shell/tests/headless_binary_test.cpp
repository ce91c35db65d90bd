// The headless modes of the real `quorvel` executable, in a private home: listings, the settings
// file, and bad inputs (WAVs made by sox and espeak-ng at test time) with their
// messages and statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_values.h"
#include "core/json_value.h"
#include "quorvel/version.h"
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

void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class HeadlessBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(home_.path() / "wav"); }

  ProcessResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kBinary.string());
    return run_process(kBinary, arguments, environment_);
  }

  fs::path app_data() const { return private_home_.app_data(); }
  fs::path log_file() const { return private_home_.log_file(); }
  fs::path wav(const std::string& name) const { return home_.path() / "wav" / name; }

  // "hello from the test" spoken by espeak-ng, converted by sox to `format`.
  fs::path speech(const std::string& name, const std::string& format) {
    const fs::path spoken = wav("spoken.wav");
    if (!fs::exists(spoken)) shell("espeak-ng -w '" + spoken.string() + "' 'hello from the test'");
    shell("sox '" + spoken.string() + "' " + format + " '" + wav(name).string() + "'");
    return wav(name);
  }

  test_support::TempFolder home_;
  PrivateHome private_home_{home_.path()};
  std::map<std::string, std::string> environment_ = private_home_.environment();
};

TEST_F(HeadlessBinaryTest, ModelListingsInTextAndJsonAgree) {
  fs::create_directories(app_data() / "models");
  std::ofstream(app_data() / "models" / "my-custom.gguf") << "not really a model";

  const auto json_run = run({"--list-models", "--json"});
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  EXPECT_EQ(json_run.err, "");
  const core::json::Json models = core::json::parse(json_run.out).to_json();
  ASSERT_TRUE(models.is_array());
  ASSERT_FALSE(models.empty());
  EXPECT_TRUE(json_run.out.starts_with("[\n  {\n    \"id\": ")) << json_run.out.substr(0, 40);

  const auto text_run = run({"--list-models"});
  ASSERT_EQ(text_run.status, 0);
  const auto lines = split_lines(text_run.out);
  ASSERT_EQ(lines.size(), models.size() + 1);
  EXPECT_EQ(lines[0], "Available models (\u2713 = installed):");
  std::size_t width = 0;
  for (const auto& model : models) width = std::max(width, model["id"].get<std::string>().size());
  bool custom_seen = false;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& model = models[i];
    const std::string id = model["id"];
    std::string expected = std::string("  ") + (model["is_downloaded"].get<bool>() ? "\u2713" : " ") + "  " +
                           id + std::string(width - id.size(), ' ') + "  " +
                           model["name"].get<std::string>() +
                           (model["is_recommended"].get<bool>() ? "  [recommended]" : "");
    EXPECT_EQ(lines[i + 1], expected);
    if (id == "my-custom") {
      custom_seen = true;
      EXPECT_TRUE(model["is_downloaded"].get<bool>());
      EXPECT_TRUE(model["is_custom"].get<bool>());
    }
  }
  EXPECT_TRUE(custom_seen);

  // Only the catalog models of architectures this build's engine loads (GigaAM, Cohere, Whisper) are offered.
  const std::set<std::string> loadable = {"gigaam",     "cohere_asr", "whisper",
                                          "sensevoice", "moonshine",  "moonshine_streaming",
                                          "parakeet",   "canary",     "medasr",
                                          "qwen3_asr",
                                          "canary_qwen",
                                          "granite_speech_nar", "voxtral_realtime", "moss", "funasr_nano",
                                          "granite_speech", "voxtral"};
  std::set<std::string> catalog_ids, loadable_ids, listed;
  for (const auto& entry : catalog::catalog_entries()) {
    catalog_ids.insert(entry.id);
    if (entry.metadata.architecture && loadable.contains(*entry.metadata.architecture)) loadable_ids.insert(entry.id);
  }
  for (const auto& model : models) {
    if (catalog_ids.contains(model["id"].get<std::string>())) listed.insert(model["id"].get<std::string>());
  }
  EXPECT_EQ(listed, loadable_ids);
}

TEST_F(HeadlessBinaryTest, DevicesAreListedAloneAndAlwaysAsText) {
  const std::regex listing(
      R"(zelcor-engine compute devices:\n(  index=(\d+|-) kind=\S+ name=.+ vram=\d+MB\n)+)");
  const auto devices = run({"--list-devices"});
  ASSERT_EQ(devices.status, 0) << devices.err;
  EXPECT_TRUE(std::regex_match(devices.out, listing)) << devices.out;
  EXPECT_THAT(devices.out, HasSubstr("  index=0 kind=cpu "));
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"--list-devices", "--list-models"},
                                                                     {"--list-devices", "--json"}}) {
    const auto again = run(arguments);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, devices.out) << arguments[1];
  }
}

TEST_F(HeadlessBinaryTest, LogsGoToStandardErrorAndResultsToStandardOutput) {
  environment_["QUORVEL_LOG"] = "info";
  const auto result = run({"--list-models", "--json"});
  ASSERT_EQ(result.status, 0);
  EXPECT_THAT(result.err, HasSubstr("[INFO][quorvel_lib] Start-up: "));
  EXPECT_NO_THROW(core::json::parse(result.out));
}

TEST_F(HeadlessBinaryTest, AHeadlessRunLoadsAndSavesTheSettingsLikeAnyRun) {
  // The selected model is not on disk: the model manager clears it and, onboarding being done,
  // chooses the one model present; the load also writes back what the migrations completed.
  fs::create_directories(app_data() / "models");
  std::ofstream(app_data() / "models" / "present.gguf") << "x";
  std::ofstream(app_data() / "settings_store.json")
      << R"({"settings": {"selected_model": "gone", "onboarding_completed": true}})";

  ASSERT_EQ(run({"--list-models"}).status, 0);
  const auto stored = core::json::parse(read_file(app_data() / "settings_store.json")).to_json();
  EXPECT_EQ(stored["settings"]["selected_model"], "present");
  EXPECT_EQ(stored["settings"]["settings_schema_version"], 2);
  EXPECT_EQ(stored["settings"]["onboarding_completed"], true);
}

TEST_F(HeadlessBinaryTest, AClearTextProviderKeyStaysInTheSettingsFile) {
  // A headless run has no secret store that outlives it: moving the key there would lose it.
  fs::create_directories(app_data());
  std::ofstream file(app_data() / "settings_store.json");
  file << R"({"settings": {"post_process_api_keys": {"groq": "gsk-clear"}, "onboarding_completed": true}})";
  file.close();
  ASSERT_TRUE(file) << "the settings file was not written";

  ASSERT_EQ(run({"--list-models"}).status, 0);
  ASSERT_EQ(run({"--list-models"}).status, 0);

  const auto stored = core::json::parse(read_file(app_data() / "settings_store.json")).to_json();
  EXPECT_EQ(stored["settings"]["post_process_api_keys"]["groq"], "gsk-clear");
}

TEST_F(HeadlessBinaryTest, AFreshHomeGetsTheDefaultSettingsAndNoInstanceRegistration) {
  EXPECT_EQ(run({"--list-models"}).status, 0);
  const auto stored = core::json::parse(read_file(app_data() / "settings_store.json")).to_json();
  EXPECT_EQ(stored["settings"]["selected_model"], "");
  EXPECT_EQ(stored["settings"]["whats_new_last_seen_version"], quorvel::kVersion);
  EXPECT_EQ(stored["settings"]["install_id"].get<std::string>().size(), 36u);
  // Nothing claims the running-instance slot, so a desktop instance and headless runs coexist.
  EXPECT_TRUE(fs::is_empty(home_.path() / "runtime"));
}

TEST_F(HeadlessBinaryTest, BadInputsGetTheirMessageAndStatus) {
  QUORVEL_REQUIRE(platform::testing::missing_tools({"espeak-ng", "sox"}));
  const fs::path good = speech("good.wav", "-r 16000 -c 1 -b 16 -e signed-integer");
  const fs::path stereo = speech("stereo.wav", "-r 44100 -c 2 -b 16 -e signed-integer");
  const fs::path floats = speech("float.wav", "-r 16000 -c 1 -b 32 -e floating-point");
  const fs::path notes = wav("notes.txt");
  std::ofstream(notes) << "some words\n";
  const fs::path cut = wav("cut.wav");
  fs::copy_file(good, cut);
  fs::resize_file(cut, fs::file_size(cut) - 101);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;  // the whole line, or its start when it does not end with a line end
  };
  const std::vector<Case> cases{
      {{"-f", stereo.string(), "--model", "m"},
       2,
       "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int\n"},
      {{"-f", floats.string(), "--model", "m"},
       2,
       "error: expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float\n"},
      {{"-f", notes.string(), "--model", "m"},
       2,
       "error: cannot open " + notes.string() + ": no RIFF tag found\n"},
      {{"-f", wav("missing.wav").string()},
       2,
       "error: cannot open " + wav("missing.wav").string() + ": No such file or directory\n"},
      {{"--transcribe-file", cut.string(), "--model", "m"},
       2,
       "error: failed to read " + cut.string() + ": data chunk is truncated: "},
      {{"-f", good.string()}, 2, "error: no model selected (pass --model or pick one in the app)\n"},
      {{"-f", good.string(), "--model", "x"}, 1, "error: load_model('x') failed: Model not found: x\n"},
  };
  for (const auto& c : cases) {
    fs::remove(log_file());
    const auto result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.error;
    if (c.error.ends_with('\n')) {
      EXPECT_EQ(result.err, c.error);
    } else {
      EXPECT_TRUE(result.err.starts_with(c.error)) << result.err;
      EXPECT_EQ(split_lines(result.err).size(), 1u) << result.err;
    }
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(read_file(log_file()), HasSubstr("Model unloaded manually (took ")) << c.error;
  }
}

}  // namespace
}  // namespace quorvel::shell
