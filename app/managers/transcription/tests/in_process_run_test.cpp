#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "managers/transcription/run/family_token_text.h"
#include "managers/transcription/run/panic_message.h"
#include "support/fake_engines.h"
#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

using catalog::EngineType;
namespace qlog = core::log;

class InProcessRunTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    change_settings([](settings::AppSettings& s) {
      s.filler_word_removal_enabled = false;
      s.selected_model = "p";
    });
    TranscriptionManagerOptions options;
    options.engines = engines_;
    start(std::move(options));
  }
  void load(EngineType type, std::vector<std::string> languages = {}) {
    catalog::ModelInfo model = in_process_model("p", type);
    model.supported_languages = std::move(languages);
    model.supports_language_detection = true;
    records_->put(model);
    fs::create_directories(models_dir() / "p");
    ASSERT_TRUE(manager_->load_model("p"));
  }
  std::string run(std::vector<float> samples = std::vector<float>(16000, 0.25f)) {
    auto outcome = manager_->run_transcription(std::move(samples));
    return outcome ? outcome.value().text : "error: " + outcome.error().message;
  }
  EngineCalls& calls() { return *engines_->calls; }

  std::shared_ptr<FakeEngineBuilder> engines_ = std::make_shared<FakeEngineBuilder>();
};

TEST_F(InProcessRunTest, SenseVoiceGetsOnlyItsFiveLanguageCodes) {
  load(EngineType::SenseVoice, {"zh", "en", "yue", "ja", "ko", "zh-Hans"});
  const struct {
    std::string selected;
    std::string passed;
  } cases[] = {{"yue", "yue"}, {"en-GB", "en"}, {"zh-Hans", "zh"}, {"auto", "auto"}, {"de", "auto"}};
  for (const auto& c : cases) {
    change_settings([&](settings::AppSettings& s) { s.selected_language = c.selected; });
    EXPECT_EQ(run(), "engine text");
    EXPECT_EQ(calls().language, c.passed) << c.selected;
    EXPECT_TRUE(calls().use_itn);
  }
}

TEST_F(InProcessRunTest, CanaryTranslatesOnRequestAndCohereNever) {
  const struct {
    EngineType type;
    std::string selected;
    bool translate_setting;
    std::optional<std::string> language;
    bool translate;
  } cases[] = {
      {EngineType::Canary, "auto", false, std::nullopt, false},
      {EngineType::Canary, "de", true, "de", true},
      {EngineType::Cohere, "auto", true, std::nullopt, false},
      {EngineType::Cohere, "fr", false, "fr", false},
  };
  for (const auto& c : cases) {
    load(c.type, {"en", "de", "fr"});
    change_settings([&](settings::AppSettings& s) {
      s.selected_language = c.selected;
      s.translate_to_english = c.translate_setting;
    });
    run();
    EXPECT_EQ(calls().options.language, c.language) << c.selected;
    EXPECT_EQ(calls().options.translate, c.translate) << c.selected;
    const std::string timing = log_->messages(qlog::Level::Info).at(log_->messages(qlog::Level::Info).size() - 2);
    EXPECT_EQ(timing.ends_with(" (translated)"), c.translate) << timing;
  }
}

TEST_F(InProcessRunTest, GigaAmNeedsOneAnalysisWindow) {
  load(EngineType::GigaAM);
  EXPECT_EQ(run(std::vector<float>(319, 0.1f)), "");
  EXPECT_EQ(calls().calls, 0);
  EXPECT_EQ(run(std::vector<float>(320, 0.1f)), "engine text");
  EXPECT_EQ(calls().calls, 1);
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Mel spectrogram shape: [2, 64]"));
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Log probs shape: [1, 2, 34]"));
}

TEST_F(InProcessRunTest, MoonshineFamiliesTurnTokensIntoText) {
  engines_->moonshine_tokens = {{1, "<s>"}, {2, "\xE2\x96\x81Hi"}, {3, "<0x21>"}};
  engines_->moonshine_specials = {1};
  engines_->streaming_tokens = {"<s>", "\xE2\x96\x81Hi", "\xE2\x96\x81there"};
  load(EngineType::Moonshine);
  calls().ids = {1, 2, 3, 2};
  EXPECT_EQ(run(std::vector<float>(48000, 0.1f)), "Hi! Hi");
  EXPECT_EQ(calls().max_length, 18u);
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "Transcribing 48000 samples (3.00s), max_length=18"));

  load(EngineType::MoonshineStreaming);
  calls().ids = {0, 1, 2};
  EXPECT_EQ(run(), "Hi there");
}

TEST_F(InProcessRunTest, ParakeetHearsAQuarterSecondOfSilenceFirst) {
  load(EngineType::Parakeet);
  std::vector<float> samples = {0.5f, -0.5f, 0.25f};
  EXPECT_EQ(run(samples), "engine text");
  ASSERT_EQ(calls().samples.size(), 4003u);
  for (std::size_t i = 0; i < 4000; ++i) ASSERT_EQ(calls().samples[i], 0.0f) << i;
  EXPECT_EQ(std::vector<float>(calls().samples.begin() + 4000, calls().samples.end()), samples);
  EXPECT_EQ(calls().lengths, std::vector<std::int64_t>{4003});
}

TEST_F(InProcessRunTest, FamilyFailuresNameTheFamilyAndKeepTheEngine) {
  const struct {
    EngineType type;
    std::string text;
  } cases[] = {
      {EngineType::Parakeet, "error: Parakeet transcription failed: inference error: bad input"},
      {EngineType::Moonshine, "error: Moonshine transcription failed: inference error: bad input"},
      {EngineType::MoonshineStreaming, "error: Moonshine streaming transcription failed: inference error: bad input"},
      {EngineType::SenseVoice, "error: SenseVoice transcription failed: inference error: bad input"},
      {EngineType::GigaAM, "error: GigaAM transcription failed: inference error: bad input"},
      {EngineType::Canary, "error: Canary transcription failed: inference error: bad input"},
      {EngineType::Cohere, "error: Cohere transcription failed: inference error: bad input"},
  };
  for (const auto& c : cases) {
    calls().error.reset();
    load(c.type);
    calls().error = OnnxEngineError{"inference error: bad input"};
    EXPECT_EQ(run(), c.text);
    EXPECT_TRUE(manager_->lock_engine()->engine.has_value());
    EXPECT_EQ(manager_->get_current_model(), "p");
  }
}

TEST_F(InProcessRunTest, ParakeetWithoutAResultFails) {
  load(EngineType::Parakeet);
  auto& engine = static_cast<FakeParakeet&>(*std::get<std::unique_ptr<ParakeetEngine>>(*manager_->lock_engine()->engine));
  for (auto results : {std::vector<ParakeetResult>{}, std::vector<ParakeetResult>{{std::nullopt}}}) {
    engine.results = results;
    EXPECT_EQ(run(), "error: Parakeet transcription failed: inference error: No transcription result returned");
  }
}

TEST_F(InProcessRunTest, AnEngineFaultUnloadsTheModel) {
  load(EngineType::Canary);
  calls().during_call = [] { throw std::runtime_error("tensor shape mismatch"); };
  clear_events();
  EXPECT_EQ(run(),
            "error: Transcription engine panicked: tensor shape mismatch. The model has been unloaded and will reload "
            "on next attempt.");
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Transcription engine panicked: tensor shape mismatch. Model has been unloaded."));
  const auto events = model_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], to_json(ModelStateEvent::unloaded("Engine panicked: tensor shape mismatch")));
  EXPECT_EQ(calls().destroyed, calls().built);
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);
  EXPECT_EQ(run(), "error: Model is not loaded for transcription.");
}

TEST_F(InProcessRunTest, ASessionWithoutOutputIsAnEngineFault) {
  load(EngineType::GigaAM);
  calls().no_output = true;
  EXPECT_EQ(run().rfind("error: Transcription engine panicked: ", 0), 0u);
  EXPECT_EQ(run(), "error: Model is not loaded for transcription.");
}

TEST_F(InProcessRunTest, AnUnloadDuringTheRunDropsTheStaleEngine) {
  load(EngineType::Parakeet);
  calls().during_call = [this] { manager_->unload_model(); };
  EXPECT_EQ(run(), "engine text");
  EXPECT_TRUE(log_->contains(qlog::Level::Info,
                             "Model changed/unloaded during transcription; dropping stale engine (was 'p')"));
  EXPECT_FALSE(manager_->lock_engine()->engine.has_value());
  EXPECT_EQ(calls().destroyed, calls().built);
  calls().during_call = nullptr;
  EXPECT_EQ(run(), "error: Model is not loaded for transcription.");
}

TEST_F(InProcessRunTest, AReloadOfTheSameModelDuringTheRunKeepsTheNewEngine) {
  load(EngineType::Parakeet);
  calls().during_call = [this] {
    calls().during_call = nullptr;
    ASSERT_TRUE(manager_->load_model("p"));
  };
  EXPECT_EQ(run(), "engine text");
  EXPECT_EQ(calls().built, 2);
  EXPECT_EQ(calls().destroyed, 1);  // the borrowed engine, not the reloaded one
  EXPECT_TRUE(manager_->lock_engine()->engine.has_value());
}

TEST_F(InProcessRunTest, ConcurrentRunsTakeTurnsWithTheEngine) {
  load(EngineType::Parakeet);
  std::promise<void> first_inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  calls().during_call = [&, entered = false]() mutable {
    if (entered) return;
    entered = true;
    first_inside.set_value();
    released.wait();
  };
  auto first = std::async(std::launch::async, [&] { return run(); });
  first_inside.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return run(); });
  release.set_value();
  EXPECT_EQ(first.get(), "engine text");
  EXPECT_EQ(second.get(), "engine text");
  EXPECT_EQ(calls().calls, 2);
}

TEST(MoonshineTokenText, BudgetAndPieces) {
  EXPECT_EQ(moonshine_max_length(16000), 6u);
  EXPECT_EQ(moonshine_max_length(16001), 7u);
  EXPECT_EQ(moonshine_max_length(48000), 18u);

  const std::map<std::int64_t, std::string> tokens = {
      {1, "<s>"}, {2, "\xE2\x96\x81Hello"}, {3, "<0x0A>"}, {4, "\xE2\x96\x81world"}, {5, "<0xC3>"}, {6, "<0xA9>"},
      {7, "<0xff>"}, {8, "<0x0G>"}};
  const std::vector<std::int64_t> specials = {1};
  const struct {
    std::vector<std::int64_t> ids;
    std::string text;
  } cases[] = {
      {{1, 2, 3, 4}, "Hello\n world"},
      {{2, 5, 6}, "Hello\xC3\xA9"},             // two byte pieces make one character
      {{2, 7}, "Hello\xEF\xBF\xBD"},            // an invalid byte becomes U+FFFD
      {{8, 99}, "<0x0G>"},                      // not a byte piece; unknown ids are skipped
  };
  for (const auto& c : cases) EXPECT_EQ(moonshine_text(c.ids, tokens, specials), c.text);
}

TEST(MoonshineTokenText, StreamingSkipsTagsAndTrims) {
  const std::vector<std::string> tokens = {"<s>", "\xE2\x96\x81Good", "", "\xE2\x96\x81" "day", "<>", "\xE2\x96\x81"};
  const std::vector<std::int64_t> ids = {0, 1, 2, 3, 4, 5, 17, -1};
  EXPECT_EQ(moonshine_streaming_text(ids, tokens), "Good day<>");
}

TEST(PanicMessage, TextOfWhatWasThrown) {
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::runtime_error("r"))), "r");
  EXPECT_EQ(panic_message(std::make_exception_ptr(std::string("s"))), "s");
  EXPECT_EQ(panic_message(std::make_exception_ptr("c")), "c");
  EXPECT_EQ(panic_message(std::make_exception_ptr(42)), "unknown panic");
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
