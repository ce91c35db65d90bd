#include "sense_voice/sense_voice_model.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"
#include "testing/refused_loads.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_sense_voice_models.py";

// The probe graph's classes (see the writer): 1-4 the query frames, 20 + language id,
// 40 + normalisation id, 60 + feature rows, 99 a frame whose mean feature is above 0.
std::vector<std::string> probe_tokens() {
  std::vector<std::string> lines = {"<blank> 0", "<|q1|> 1", "<|q2|> 2", "<|q3|> 3", "<|q4|> 4"};
  for (int k = 0; k < 20; ++k) lines.push_back("▁lang" + std::to_string(k) + " " + std::to_string(20 + k));
  for (int k = 0; k < 20; ++k) lines.push_back("▁itn" + std::to_string(k) + " " + std::to_string(40 + k));
  for (int k = 0; k < 39; ++k) lines.push_back("▁len" + std::to_string(k) + " " + std::to_string(60 + k));
  lines.push_back("▁loud 99");
  return lines;
}

std::vector<float> silence(std::size_t count = 16000) { return std::vector<float>(count, 0.0f); }

std::vector<float> tone(float amplitude) {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 16000.0));
  }
  return samples;
}

std::string repeated(const std::string& value, int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += (i ? "," : "") + value;
  return list;
}

class SenseVoiceTest : public ::testing::Test {
 protected:
  // Queues a graph for the next flush(), which writes every queued graph in one writer run.
  void write_model(const std::string& kind, const std::vector<std::string>& metadata,
                   const std::string& file = "model.onnx", const fs::path& into = {}) {
    if (!pending_.empty()) pending_.push_back("--");
    pending_.push_back(((into.empty() ? folder() : into) / file).string());
    pending_.push_back(kind);
    pending_.insert(pending_.end(), metadata.begin(), metadata.end());
  }
  bool flush() {
    if (pending_.empty()) return true;
    const std::string first = pending_.front();
    const std::vector<std::string> rest(pending_.begin() + 1, pending_.end());
    pending_.clear();
    return testing::write_graphs(kWriter, first, rest);
  }
  void write_tokens(const std::vector<std::string>& lines, const fs::path& into = {}) {
    std::ofstream file((into.empty() ? folder() : into) / "tokens.txt");
    for (const auto& line : lines) file << line << "\n";
  }
  SenseVoiceModel load() {
    auto model = SenseVoiceModel::load(folder());
    if (!model.ok()) ADD_FAILURE() << model.error().display();
    return std::move(model).value();
  }
  std::string text(SenseVoiceModel& model, std::span<const float> samples, std::string_view language,
                   bool use_itn = true) {
    auto result = model.transcribe(samples, language, use_itn);
    if (!result.ok()) {
      ADD_FAILURE() << result.error().display();
      return {};
    }
    return result.value().text;
  }
  const fs::path& folder() const { return folder_.path(); }

  test_support::TempFolder folder_;
  std::vector<std::string> pending_;
};

TEST_F(SenseVoiceTest, LoadReportsTheFirstMissingOrBrokenPiece) {
  const testing::RefusedFolder cases[] = {
      {"nothing", [](const fs::path&) {}, WrapError::Kind::ModelNotFound, "model not found: {}/model.onnx"},
      {"no tokens", [&](const fs::path& at) { write_model("probe", {"vocab_size=100"}, "model.onnx", at); },
       WrapError::Kind::ModelNotFound, "model not found: {}/tokens.txt"},
      {"corrupt network",
       [&](const fs::path& at) {
         std::ofstream(at / "model.int8.onnx") << "not a model";
         write_tokens(probe_tokens(), at);
       },
       WrapError::Kind::Inference, ""},
      {"no vocab_size",
       [&](const fs::path& at) {
         write_model("probe", {"blank_id=0"}, "model.onnx", at);
         write_tokens(probe_tokens(), at);
       },
       WrapError::Kind::Config, "config error: Missing required metadata key: vocab_size"},
      {"unparsable blank_id",
       [&](const fs::path& at) {
         write_model("probe", {"vocab_size=100", "blank_id=zero"}, "model.onnx", at);
         write_tokens(probe_tokens(), at);
       },
       WrapError::Kind::Config, "config error: failed to parse 'blank_id': invalid digit found in string"},
      {"unparsable lang_en",
       [&](const fs::path& at) {
         write_model("probe", {"vocab_size=100", "lang_en=+"}, "model.onnx", at);
         write_tokens(probe_tokens(), at);
       },
       WrapError::Kind::Config, "config error: failed to parse 'lang_en': invalid digit found in string"},
      {"unparsable neg_mean",
       [&](const fs::path& at) {
         write_model("probe", {"vocab_size=100", "neg_mean=1,x"}, "model.onnx", at);
         write_tokens(probe_tokens(), at);
       },
       WrapError::Kind::Config, "config error: failed to parse floats in 'neg_mean': invalid float literal"},
      {"unreadable tokens",
       [&](const fs::path& at) {
         write_model("probe", {"vocab_size=100"}, "model.onnx", at);
         fs::create_directory(at / "tokens.txt");
       },
       WrapError::Kind::Io, "Is a directory"},
  };
  testing::expect_refused_loads(
      cases, folder(), [&] { return flush(); }, [](const fs::path& at) { return SenseVoiceModel::load(at); });
}

TEST_F(SenseVoiceTest, MetadataDefaultsAndTheBuiltInLanguageTable) {
  write_model("probe", {"vocab_size=100"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const SenseVoiceModel model = load();
  EXPECT_EQ(model.input_names, (std::vector<std::string>{"x", "x_length", "language", "text_norm"}));
  EXPECT_EQ(model.blank_id, 0);
  EXPECT_EQ(model.lfr_window_size, 7);
  EXPECT_EQ(model.lfr_window_shift, 6);
  EXPECT_EQ(model.with_itn, 14);
  EXPECT_EQ(model.without_itn, 15);
  EXPECT_FALSE(model.normalize_samples);
  EXPECT_FALSE(model.is_nano);
  EXPECT_TRUE(model.neg_mean.empty());
  EXPECT_TRUE(model.inv_stddev.empty());
  EXPECT_EQ(model.language_ids, (std::map<std::string, std::int32_t>{
                                    {"auto", 0}, {"zh", 3}, {"en", 4}, {"yue", 7}, {"ja", 11}, {"ko", 12}}));
  EXPECT_EQ(model.tokens.at(24), "▁lang4");
  EXPECT_TRUE(capture->contains(
      Level::Info, "Loading SenseVoice model from " + (folder() / "model.onnx").string() + "..."));
  EXPECT_TRUE(capture->contains(Level::Debug, R"(Model inputs: ["x", "x_length", "language", "text_norm"])"));
  EXPECT_TRUE(capture->contains(
      Level::Info, "Model metadata: vocab_size=100, lfr_window_size=7, lfr_window_shift=6, is_nano=false"));
}

TEST_F(SenseVoiceTest, TheInt8NetworkIsPreferred) {
  write_model("probe", {"vocab_size=100", "lang_en=9"}, "model.int8.onnx");
  write_model("probe", {"vocab_size=100"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  EXPECT_EQ(load().language_ids, (std::map<std::string, std::int32_t>{{"en", 9}}));
}

TEST_F(SenseVoiceTest, TheLanguageAndNormalisationIdsAndTheRowCountReachTheNetwork) {
  write_model("probe", {"vocab_size=100"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  const struct {
    std::string language;
    bool use_itn;
    std::string text;
  } cases[] = {
      {"auto", true, "lang0 itn14 len16"}, {"", true, "lang0 itn14 len16"},
      {"zh", true, "lang3 itn14 len16"},   {"en", false, "lang4 itn15 len16"},
      {"yue", true, "lang7 itn14 len16"},  {"ja", true, "lang11 itn14 len16"},
      {"ko", false, "lang12 itn15 len16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(text(model, silence(), c.language, c.use_itn), c.text);
  }
  const auto unknown = model.transcribe(silence(), "fr", true);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().display(), "config error: Unknown language: fr");
}

TEST_F(SenseVoiceTest, AModelNamingSomeLanguagesKnowsOnlyThose) {
  write_model("probe", {"vocab_size=100", "lang_zh=5", "with_itn=2", "without_itn=3"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  EXPECT_EQ(model.language_ids, (std::map<std::string, std::int32_t>{{"zh", 5}}));
  EXPECT_EQ(text(model, silence(), "zh"), "lang5 itn2 len16");
  EXPECT_EQ(text(model, silence(), "zh", false), "lang5 itn3 len16");
  for (const char* language : {"auto", "en"}) {
    const auto refused = model.transcribe(silence(), language, true);
    ASSERT_FALSE(refused.ok()) << language;
    EXPECT_EQ(refused.error().display(), std::string("config error: Unknown language: ") + language);
  }
}

TEST_F(SenseVoiceTest, TokensAfterTheQueryFramesBecomeTextAndTimedSegments) {
  std::vector<std::string> tokens = probe_tokens();
  tokens.push_back("▁he 24");
  tokens.push_back("llo 54");
  tokens.push_back("▁world 76");
  write_model("probe", {"vocab_size=100"});
  write_tokens(tokens);
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  const auto result = model.transcribe(silence(), "en", true);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "hello world");
  ASSERT_TRUE(result.value().segments.has_value());
  const std::vector<TranscriptionSegment>& segments = *result.value().segments;
  ASSERT_EQ(segments.size(), 3u);
  const std::pair<float, float> times[] = {{0.0f, 0.06f}, {0.06f, 0.12f}, {0.12f, 0.18f}};
  const std::string texts[] = {"▁he", "llo", "▁world"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(segments[i].text, texts[i]);
    EXPECT_NEAR(segments[i].start, times[i].first, 1e-6f);
    EXPECT_NEAR(segments[i].end, times[i].second, 1e-6f);
  }
}

TEST_F(SenseVoiceTest, AnIdMissingFromTheTokensGivesNoTextAndAnEmptySegment) {
  std::vector<std::string> tokens = probe_tokens();
  std::erase(tokens, "▁len16 76");
  write_model("probe", {"vocab_size=100"});
  write_tokens(tokens);
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  const auto result = model.transcribe(silence(), "en", true);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "lang4 itn14");
  ASSERT_EQ(result.value().segments->size(), 3u);
  EXPECT_EQ(result.value().segments->back().text, "");
}

TEST_F(SenseVoiceTest, LfrMetadataSetsTheRowsAndTheTimeStep) {
  write_model("probe", {"vocab_size=100", "lfr_window_shift=3"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  const auto result = model.transcribe(silence(), "en", true);
  ASSERT_TRUE(result.ok()) << result.error().display();
  // 98 filter-bank frames stacked 7 at a time every 3: 31 rows.
  EXPECT_EQ(result.value().text, "lang4 itn14 len31");
  EXPECT_NEAR(result.value().segments->at(2).start, 0.06f, 1e-6f);
}

TEST_F(SenseVoiceTest, CmvnAndSampleScalingFollowTheMetadata) {
  struct Case {
    const char* name;
    std::vector<std::string> metadata;
    std::vector<float> samples;
    std::string text;
  };
  const Case cases[] = {
      {"silence", {}, silence(), "lang4 itn14 len16"},
      {"silence shifted by CMVN",
       {"neg_mean=" + repeated("30", 560), "inv_stddev=" + repeated("1", 560)},
       silence(),
       "lang4 itn14 len16 loud"},
      {"a tone scaled to 16 bits", {}, tone(0.5f), "lang4 itn14 len16 loud"},
      {"a tone taken as it is", {"normalize_samples=1"}, tone(0.5f), "lang4 itn14 len16"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> metadata = {"vocab_size=100"};
    metadata.insert(metadata.end(), c.metadata.begin(), c.metadata.end());
    fs::create_directory(folder() / c.name);
    write_model("probe", metadata, "model.onnx", folder() / c.name);
    write_tokens(probe_tokens(), folder() / c.name);
  }
  QUORVEL_REQUIRE_GRAPHS(flush());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = SenseVoiceModel::load(folder() / c.name);
    ASSERT_TRUE(model.ok()) << model.error().display();
    EXPECT_EQ(text(model.value(), c.samples, "en"), c.text);
  }
}

TEST_F(SenseVoiceTest, CmvnVectorsShorterThanTheStackedWidthAreRefused) {
  write_model("probe", {"vocab_size=100", "neg_mean=1,2,3", "inv_stddev=1,1,1"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  const auto result = model.transcribe(silence(), "en", true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, WrapError::Kind::Config);
}

TEST_F(SenseVoiceTest, OnlyTheFourQueryTagsGiveNoTextAndNoSegments) {
  write_model("tags", {"vocab_size=100"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  const auto result = model.transcribe(silence(), "en", true);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "");
  EXPECT_FALSE(result.value().segments.has_value());
}

TEST_F(SenseVoiceTest, ANetworkWithFewerThanFourInputsIsRefusedBeforeARun) {
  // The Nano-shaped network without a comment naming Nano: a SenseVoice model with one input.
  write_model("nano", {"vocab_size=100"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  EXPECT_FALSE(model.is_nano);
  const auto result = model.transcribe(silence(), "en", true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "config error: the SenseVoice network declares 1 inputs, it needs 4");
}

TEST_F(SenseVoiceTest, AudioShorterThanOneStackedWindowGivesNothingWithoutARun) {
  write_model("broken", {"vocab_size=100"});
  write_tokens(probe_tokens());
  QUORVEL_REQUIRE_GRAPHS(flush());
  SenseVoiceModel model = load();
  // Seven filter-bank frames need 400 + 6 * 160 = 1360 samples; they give one row, not the two
  // the network takes.
  const auto short_result = model.transcribe(silence(1359), "en", true);
  ASSERT_TRUE(short_result.ok()) << short_result.error().display();
  EXPECT_EQ(short_result.value().text, "");
  EXPECT_FALSE(short_result.value().segments.has_value());
  const auto run = model.transcribe(silence(1360), "en", true);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, WrapError::Kind::Inference);
}

TEST_F(SenseVoiceTest, FunAsrNanoIgnoresLanguageAndNormalisationAndDecodesBase64Tokens) {
  // The SenseVoice-only keys hold values that would fail to parse if they were read.
  write_model("nano",
              {"vocab_size=100", "comment=FunASR Nano export", "with_itn=x", "lang_zh=x", "neg_mean=x"});
  write_tokens({"<blank> 0", "4paB5L2g 1", "5aW9 2", "4paBd29y 3", "bGQ= 4", "4paBbG91ZA== 99"});
  QUORVEL_REQUIRE_GRAPHS(flush());
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  SenseVoiceModel model = load();
  EXPECT_TRUE(model.is_nano);
  EXPECT_TRUE(model.language_ids.empty());
  EXPECT_EQ(model.with_itn, 14);
  EXPECT_EQ(model.without_itn, 15);
  EXPECT_TRUE(model.neg_mean.empty());
  EXPECT_EQ(model.tokens.at(1), "▁你");
  EXPECT_TRUE(capture->contains(Level::Info, "FunASR Nano model detected, applying base64 decode to tokens"));
  // Nothing is skipped: the four query tokens lead the text; the tone's frames add "loud".
  const auto result = model.transcribe(tone(0.5f), "xx", false);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "你好 world loud");
  ASSERT_EQ(result.value().segments->size(), 5u);
  EXPECT_NEAR(result.value().segments->at(4).start, 0.24f, 1e-6f);
}

}  // namespace
}  // namespace quorvel::onnx
