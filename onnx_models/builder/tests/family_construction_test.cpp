#include <fstream>

#include <gtest/gtest.h>

#include "builder/onnx_engine_builder.h"
#include "managers/transcription/loading/onnx_load_failure.h"
#include "managers/transcription/run/family_run.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
namespace transcription = managers::transcription;

const fs::path kModels = fs::path(QUORVEL_TEST_SOURCE_DIR).parent_path().parent_path();
const fs::path kSenseVoiceWriter = kModels / "sense_voice" / "tests" / "make_sense_voice_models.py";
const fs::path kGigaAmWriter = kModels / "gigaam" / "tests" / "make_gigaam_models.py";

void write_lines(const fs::path& file, const std::vector<std::string>& lines) {
  std::ofstream out(file);
  for (const auto& line : lines) out << line << "\n";
}

class FamilyConstruction : public ::testing::Test {
 protected:
  transcription::FamilyRunOutput run(transcription::LoadedEngine& engine, std::size_t samples,
                                     const std::string& language) {
    const std::vector<float> silence(samples, 0.0f);
    auto output = transcription::run_family(engine, {silence, language, false});
    if (!output.ok()) ADD_FAILURE() << output.error();
    return output.ok() ? std::move(output).value() : transcription::FamilyRunOutput{};
  }

  test_support::TempFolder folder_;
  OnnxEngineBuilder builder_;
};

TEST_F(FamilyConstruction, SenseVoiceRunsWithTheLanguageTheManagerChose) {
  // The probe network spells the language id and the text-normalisation id as tokens.
  QUORVEL_REQUIRE_GRAPHS(testing::write_graphs(kSenseVoiceWriter, folder_.path() / "model.int8.onnx",
                                               {"probe", "vocab_size=100"}));
  write_lines(folder_.path() / "tokens.txt", {"▁zh 23", "▁auto 20", "▁itn 54"});
  auto engine = builder_.build(catalog::EngineType::SenseVoice, folder_.path());
  ASSERT_TRUE(engine.ok()) << engine.error().text;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<transcription::SenseVoiceEngine>>(engine.value()));
  EXPECT_EQ(run(engine.value(), 16000, "zh"), (transcription::FamilyRunOutput{"zh itn", "zh", false}));
  EXPECT_EQ(run(engine.value(), 16000, "fr"),
            (transcription::FamilyRunOutput{"auto itn", std::nullopt, false}));
}

TEST_F(FamilyConstruction, GigaAmRunsThroughItsThreeSteps) {
  QUORVEL_REQUIRE_GRAPHS(
      testing::write_graphs(kGigaAmWriter, folder_.path() / "model.onnx", {"probe", "4", "1,0,2,2,3"}));
  write_lines(folder_.path() / "vocab.txt", {"▁при 1", "вет 2", "▁мир 3", "<blk> 0"});
  auto engine = builder_.build(catalog::EngineType::GigaAM, folder_.path());
  ASSERT_TRUE(engine.ok()) << engine.error().text;
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<transcription::GigaAmEngine>>(engine.value()));
  EXPECT_EQ(run(engine.value(), 16000, "auto").text, "привет мир");
  EXPECT_EQ(run(engine.value(), 319, "auto").text, "");
}

TEST_F(FamilyConstruction, AFailedConstructionCarriesTheEngineErrorText) {
  const struct {
    catalog::EngineType type;
    const char* id;
    std::string text;
  } cases[] = {
      {catalog::EngineType::SenseVoice, "sense-voice-int8",
       "Failed to load SenseVoice model sense-voice-int8: model not found: " +
           (folder_.path() / "model.onnx").string()},
      {catalog::EngineType::GigaAM, "gigaam-v3-e2e-ctc",
       "Failed to load gigaam model gigaam-v3-e2e-ctc: model not found: " +
           (folder_.path() / "model.onnx").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto engine = builder_.build(c.type, folder_.path());
    ASSERT_FALSE(engine.ok());
    EXPECT_EQ(transcription::onnx_load_failure_text(c.type, c.id, engine.error()), c.text);
  }
}

}  // namespace
}  // namespace quorvel::onnx
