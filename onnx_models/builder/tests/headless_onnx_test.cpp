// The real `quorvel` binary finds a SenseVoice or GigaAM folder among its built-in models, builds
// the in-process engine and prints the text of a spoken file.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/ci_prerequisite.h"

#include "audio/testing/private_pulse_server.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;

const fs::path kBinary = QUORVEL_BINARY;
const fs::path kModels = fs::path(QUORVEL_TEST_SOURCE_DIR).parent_path().parent_path();
const fs::path kSenseVoiceWriter = kModels / "sense_voice" / "tests" / "make_sense_voice_models.py";
const fs::path kGigaAmWriter = kModels / "gigaam" / "tests" / "make_gigaam_models.py";

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file);
  for (const auto& line : lines) out << line << "\n";
}

class HeadlessOnnxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(private_home_.models());
    const fs::path spoken = home_.path() / "spoken.wav";
    const std::string convert = "sox -D " + testing::shell_quoted(spoken.string()) + " -r 16000 -c 1 -b 16 " +
                                "-e signed-integer " + testing::shell_quoted(speech().string());
    if (!audio::testing::write_speech_wav("hello there", spoken) || std::system(convert.c_str()) != 0) {
      QUORVEL_MISSING_PREREQUISITE("espeak-ng and sox could not write 16 kHz speech");
    }
  }

  shell::ProcessResult transcribe(const std::string& model) {
    return shell::run_process(kBinary, {kBinary.string(), "-f", speech().string(), "--model", model},
                              private_home_.environment());
  }
  fs::path speech() const { return home_.path() / "speech.wav"; }
  fs::path model_folder(const std::string& name) const { return private_home_.models() / name; }

  test_support::TempFolder home_;
  shell::PrivateHome private_home_{home_.path()};
};

TEST_F(HeadlessOnnxTest, SenseVoiceDetectsTheLanguageWithNormalisation) {
  // The probe network spells the language id (class 20 + id) and the normalisation id (40 + id).
  const fs::path folder = model_folder("sense-voice-int8");
  QUORVEL_REQUIRE_GRAPHS(
      testing::write_graphs(kSenseVoiceWriter, folder / "model.int8.onnx", {"probe", "vocab_size=100"}));
  write_lines(folder / "tokens.txt", {"▁auto 20", "▁en 24", "▁itn 54", "▁plain 55"});
  const auto result = transcribe("sense-voice-int8");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, EndsWith("text: auto itn\n"));
}

TEST_F(HeadlessOnnxTest, GigaAmSpellsItsScores) {
  const fs::path folder = model_folder("giga-am-v3-int8");
  QUORVEL_REQUIRE_GRAPHS(
      testing::write_graphs(kGigaAmWriter, folder / "model.int8.onnx", {"probe", "4", "1,0,2,3"}));
  write_lines(folder / "vocab.txt", {"<blk> 0", "▁при 1", "вет 2", "▁мир 3"});
  const auto result = transcribe("gigaam-v3-e2e-ctc");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, EndsWith("text: привет мир\n"));
}

TEST_F(HeadlessOnnxTest, AFolderWithoutItsNetworkFailsWithTheLoadText) {
  const fs::path folder = model_folder("sense-voice-int8");
  fs::create_directories(folder);
  write_lines(folder / "tokens.txt", {"▁auto 20"});
  const auto result = transcribe("sense-voice-int8");
  EXPECT_NE(result.status, 0);
  EXPECT_THAT(result.err + result.out,
              ::testing::HasSubstr("Failed to load SenseVoice model sense-voice-int8: "
                                   "model not found: " +
                                   (folder / "model.onnx").string()));
}

}  // namespace
}  // namespace quorvel::onnx
