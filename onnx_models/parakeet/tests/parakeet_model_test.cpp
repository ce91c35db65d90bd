#include "parakeet/parakeet_model.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/onnx_engine_builder.h"
#include "core/log_capture.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"
#include "testing/spec_folder.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_parakeet_models.py";

// Samples per encoder frame of the fixture graphs: the silence in front is ten frames.
constexpr std::size_t kFrame = 400;
constexpr std::size_t kSilenceFrames = kParakeetLeadingSilence / kFrame;

// Ids 0-6; "▁▁" reads as two spaces.
constexpr std::string_view kVocabFile = "<blk> 0\n\u2581hello 1\n\u2581world 2\n. 3\n\u2581\u2581 4\n\u2581a 5\n\u2581b 6\n";
constexpr std::size_t kVocabSize = 7;

// A model folder whose joint returns row (first sample of the frame + symbols so far) of `table`.
class ParakeetFolder : public testing::SpecFolder {
 public:
  // Spec and vocabulary only: `write_all` writes the graphs of several folders in one run.
  struct Later {};
  ParakeetFolder(Later, nlohmann::json table, std::vector<std::string> variants = {}, std::string_view vocab = kVocabFile) {
    const nlohmann::json spec = {{"frame", kFrame},       {"width", kVocabSize + 5}, {"width_ones", kVocabSize},
                                 {"table", std::move(table)}, {"variants", std::move(variants)}};
    write_spec(spec);
    std::ofstream(path() / "vocab.txt") << vocab;
  }
  explicit ParakeetFolder(nlohmann::json table, std::vector<std::string> variants = {},
                          std::string_view vocab = kVocabFile)
      : ParakeetFolder(Later{}, std::move(table), std::move(variants), vocab) {
    write_graphs_with(kWriter);
  }

  static bool write_all(const std::vector<std::unique_ptr<ParakeetFolder>>& folders) {
    return SpecFolder::write_all(kWriter, folders);
  }
};

// Audio after the silence: one frame per entry, its first sample the entry.
std::vector<float> frames_with_bases(const std::vector<float>& bases) {
  std::vector<float> samples(bases.size() * kFrame, 0.0f);
  for (std::size_t i = 0; i < bases.size(); ++i) samples[i * kFrame] = bases[i];
  return samples;
}

ParakeetModel load(const ParakeetFolder& folder) {
  auto model = ParakeetModel::load(folder.path());
  if (!model) ADD_FAILURE() << model.error().display();
  return std::move(model).value();
}

TEST(ParakeetModel, SilenceGivesNoTextAndAnEmptySegmentList) {
  ParakeetFolder folder(nlohmann::json::array({0, 0}));
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  ParakeetModel model = load(folder);
  EXPECT_EQ(model.vocab_size(), kVocabSize);
  EXPECT_EQ(model.blank_idx(), 0);
  const auto result = model.transcribe(std::vector<float>(1600, 0.0f));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "");
  ASSERT_TRUE(result.value().segments.has_value());
  EXPECT_TRUE(result.value().segments->empty());
}

TEST(ParakeetModel, DecodesScriptedTokensIntoCleanText) {
  const std::vector<float> one_tie = {0, 1, 1, 0, 0, 0, 0, 9, 9, 9, 9, 9};
  const struct {
    const char* name;
    nlohmann::json table;
    std::vector<float> bases;
    std::string text;
  } cases[] = {
      {"hello world", {0, 0, 0, 0, 0, 1, 2, 3, 0}, {0, 0, 5}, "hello world."},
      {"space runs collapse", {0, 0, 0, 0, 0, 5, 4, 6, 0}, {0, 5}, "a b"},
      {"ties pick the last maximum", {0, 0, 0, 0, 0, one_tie, 0}, {5}, "world"},
      {"frames after a symbol read the next rows", {0, 1, 0, 2, 0}, {1, 2, 0}, "hello world"},
  };
  std::vector<std::unique_ptr<ParakeetFolder>> folders;
  for (const auto& c : cases) folders.push_back(std::make_unique<ParakeetFolder>(ParakeetFolder::Later{}, c.table));
  QUORVEL_REQUIRE_GRAPHS(ParakeetFolder::write_all(folders));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    ParakeetModel model = load(*folders[i]);
    const auto result = model.transcribe(frames_with_bases(c.bases));
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result.value().text, c.text);
  }
}

TEST(ParakeetModel, TokensAreTimedFromTheStartOfTheSilenceInFront) {
  ParakeetFolder folder(nlohmann::json::array({0, 0, 0, 0, 0, 1, 2, 3, 0}));
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  ParakeetModel model = load(folder);
  std::vector<float> signal(kParakeetLeadingSilence, 0.0f);
  const auto audio = frames_with_bases({0, 0, 5});
  signal.insert(signal.end(), audio.begin(), audio.end());
  const std::vector<std::int64_t> lengths = {static_cast<std::int64_t>(signal.size())};
  const auto utterances = model.recognize_batch(signal, lengths);
  ASSERT_TRUE(utterances.ok()) << utterances.error().display();
  ASSERT_EQ(utterances.value().size(), 1u);
  EXPECT_EQ(utterances.value()[0].tokens, (std::vector<std::string>{" hello", " world", "."}));
  EXPECT_EQ(utterances.value()[0].timestamps, (std::vector<float>(3, 12 * 0.08f)));
  EXPECT_FLOAT_EQ(utterances.value()[0].timestamps[0], 0.96f);

  const auto result = model.transcribe(audio);
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result.value().segments.has_value());
  ASSERT_EQ(result.value().segments->size(), 1u);
  const TranscriptionSegment& segment = result.value().segments->front();
  EXPECT_EQ(segment.text, "hello world.");
  EXPECT_FLOAT_EQ(segment.start, 0.96f);
  EXPECT_FLOAT_EQ(segment.end, 0.96f + 0.05f);
}

TEST(ParakeetModel, AFrameWithoutBlankEmitsTenSymbolsAtOneTime) {
  // Rows 1-10 give "▁a"; the next frame starts at row 1 + 10, a blank.
  nlohmann::json table = nlohmann::json::array({0});
  for (int i = 0; i < 10; ++i) table.push_back(5);
  table.push_back(0);
  ParakeetFolder folder(table);
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  ParakeetModel model = load(folder);
  std::vector<float> signal(kParakeetLeadingSilence, 0.0f);
  const auto audio = frames_with_bases({1, 1});
  signal.insert(signal.end(), audio.begin(), audio.end());
  const std::vector<std::int64_t> lengths = {static_cast<std::int64_t>(signal.size())};
  const auto utterances = model.recognize_batch(signal, lengths);
  ASSERT_TRUE(utterances.ok()) << utterances.error().display();
  EXPECT_EQ(utterances.value()[0].tokens, std::vector<std::string>(10, " a"));
  EXPECT_EQ(utterances.value()[0].timestamps, std::vector<float>(10, static_cast<float>(kSilenceFrames) * 0.08f));
  EXPECT_EQ(utterances.value()[0].text, "a a a a a a a a a a");
}

TEST(ParakeetModel, EveryUtteranceOfABatchStartsFromFreshStates) {
  ParakeetFolder folder(nlohmann::json::array({0, 0, 1, 2, 0}));
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  ParakeetModel model = load(folder);
  // Adopted states of the first utterance would make the second one silent.
  std::vector<float> waveforms = frames_with_bases({0, 2, 2});
  const auto second = frames_with_bases({2, 2, 2});
  waveforms.insert(waveforms.end(), second.begin(), second.end());
  const std::vector<std::int64_t> lengths = {3 * kFrame, 3 * kFrame};
  const auto utterances = model.recognize_batch(waveforms, lengths);
  ASSERT_TRUE(utterances.ok()) << utterances.error().display();
  ASSERT_EQ(utterances.value().size(), 2u);
  EXPECT_EQ(utterances.value()[0].text, "hello world");
  EXPECT_EQ(utterances.value()[0].timestamps, (std::vector<float>{0.08f, 0.08f}));
  EXPECT_EQ(utterances.value()[1].text, "hello world");
  EXPECT_EQ(utterances.value()[1].timestamps, (std::vector<float>{0.0f, 0.0f}));
}

TEST(ParakeetModel, GraphsWithoutTheExpectedValuesFailWithTheirNames) {
  const struct {
    const char* variant;
    std::string error;
  } cases[] = {
      {"no_state_1", "inference error: Missing input: input_states_1"},
      {"no_output_state_2", "inference error: Missing output: output_states_2"},
      {"no_features_lens", "inference error: Missing output: features_lens"},
      {"long_lengths", "inference error: encoded length 15 exceeds the encoder output's 14 frames"},
  };
  std::vector<std::unique_ptr<ParakeetFolder>> folders;
  for (const auto& c : cases) {
    folders.push_back(std::make_unique<ParakeetFolder>(ParakeetFolder::Later{}, nlohmann::json::array({0, 0}),
                                                       std::vector<std::string>{c.variant}));
  }
  QUORVEL_REQUIRE_GRAPHS(ParakeetFolder::write_all(folders));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.variant);
    ParakeetModel model = load(*folders[i]);
    const auto result = model.transcribe(std::vector<float>(4 * kFrame, 0.0f));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
    // The model stays usable: the same failure again, no crash.
    EXPECT_FALSE(model.transcribe(std::vector<float>(kFrame, 0.0f)).ok());
  }
}

TEST(ParakeetModelLoad, AVocabularyWithoutBlankFailsAfterTheSessions) {
  ParakeetFolder folder(nlohmann::json::array({0}), {}, "\u2581a 0\n\u2581b 1\n");
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  const auto model = ParakeetModel::load(folder.path());
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error(), WrapError::io("Missing <blk> token in vocabulary"));
}

TEST(ParakeetModelLoad, MissingFilesAreNamed) {
  ParakeetFolder folder(nlohmann::json::array({0}));
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  fs::remove(folder.path() / "vocab.txt");
  const auto without_vocab = ParakeetModel::load(folder.path());
  ASSERT_FALSE(without_vocab.ok());
  EXPECT_EQ(without_vocab.error().kind, WrapError::Kind::Io);

  fs::remove(folder.path() / "nemo128.onnx");
  const auto without_preprocessor = ParakeetModel::load(folder.path());
  ASSERT_FALSE(without_preprocessor.ok());
  EXPECT_EQ(without_preprocessor.error(),
            WrapError::inference("File at `" + (folder.path() / "nemo128.onnx").string() + "` does not exist"));
}

TEST(ParakeetModelLoad, PlainFilesLoadWithTheFallbackWarning) {
  ParakeetFolder folder(nlohmann::json::array({0, 0, 1, 0}), {"plain_files"});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  auto model = ParakeetModel::load(folder.path());
  ASSERT_TRUE(model.ok()) << model.error().display();
  EXPECT_EQ(capture->messages(core::log::Level::Warn).size(), 2u);
  const auto infos = capture->messages(core::log::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Loaded vocabulary with 7 tokens, blank_idx=0"), infos.end());
}

TEST(ParakeetEngineBuilder, BuildsTheEngineTheTranscriptionManagerRuns) {
  ParakeetFolder folder(nlohmann::json::array({0, 0, 1, 2, 3, 0}));
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  OnnxEngineBuilder builder;
  auto built = builder.build(catalog::EngineType::Parakeet, folder.path());
  ASSERT_TRUE(built.ok()) << built.error().text;
  auto* engine = std::get_if<std::unique_ptr<managers::transcription::ParakeetEngine>>(&built.value());
  ASSERT_NE(engine, nullptr);
  std::vector<float> signal(kParakeetLeadingSilence, 0.0f);
  const auto audio = frames_with_bases({2});
  signal.insert(signal.end(), audio.begin(), audio.end());
  const std::vector<std::int64_t> lengths = {static_cast<std::int64_t>(signal.size())};
  const auto results = (*engine)->transcribe(signal, lengths);
  ASSERT_TRUE(results.ok()) << results.error().text;
  ASSERT_EQ(results.value().size(), 1u);
  EXPECT_EQ(results.value()[0].text, "hello world.");

  fs::remove(folder.path() / "vocab.txt");
  std::ofstream(folder.path() / "vocab.txt") << "\u2581a 0\n";
  const auto refused = builder.build(catalog::EngineType::Parakeet, folder.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Missing <blk> token in vocabulary");
}

}  // namespace
}  // namespace quorvel::onnx
