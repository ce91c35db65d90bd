#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

namespace es = engine_supervisor;
namespace qlog = core::log;

std::vector<float> one_second() { return std::vector<float>(16000, 0.1f); }

class WorkerRunTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    add_worker_model("w");
    supervisor_.loaded_info.capabilities.supports_language_detect = true;
    change_settings([](settings::AppSettings& s) {
      s.selected_model = "w";
      s.filler_word_removal_enabled = false;
    });
  }
  void load(const std::string& arch, bool translates = false) {
    supervisor_.loaded_info.arch = arch;
    supervisor_.loaded_info.capabilities.supports_translate = translates;
    if (!manager_) start();
    ASSERT_TRUE(manager_->load_model("w"));
  }
  void reply_text(const std::string& text) {
    supervisor_.on_run = [text](const FakeSupervisor::Received&) {
      es::Transcript transcript;
      transcript.text = text;
      return es::RunReply(transcript);
    };
  }
  void reply_error(es::SupervisorError error, bool worker_died = false) {
    supervisor_.on_run = [this, error, worker_died](const FakeSupervisor::Received&) {
      if (worker_died) *supervisor_.shared()->loaded_model.lock() = std::nullopt;
      return es::RunReply(error);
    };
  }
  std::string run_text() {
    auto outcome = manager_->run_transcription(one_second());
    return outcome ? outcome.value().text : "error: " + outcome.error().message;
  }
  es::RunOptions last_options() { return supervisor_.received().back().options.value(); }
};

TEST_F(WorkerRunTest, CustomWordsBecomeTheWhisperPromptInsteadOfACorrection) {
  change_settings([](settings::AppSettings& s) { s.custom_words = {"Kubernetes", "Grafana", "Loki"}; });
  reply_text("we run kubernetis here");
  const struct {
    std::string arch;
    std::optional<std::string> prompt;
    std::string text;
  } cases[] = {
      {"whisper", "Kubernetes, Grafana, Loki", "we run kubernetis here"},
      {"parakeet", std::nullopt, "we run Kubernetes here"},
  };
  for (const auto& c : cases) {
    load(c.arch);
    EXPECT_EQ(run_text(), c.text) << c.arch;
    const auto options = last_options();
    if (c.prompt) {
      ASSERT_TRUE(options.family.has_value());
      EXPECT_EQ(std::get<es::WhisperRunOptions>(*options.family).initial_prompt, c.prompt);
    } else {
      EXPECT_FALSE(options.family.has_value()) << c.arch;
    }
    EXPECT_EQ(options.timestamps, es::TimestampKind::Auto);
    EXPECT_EQ(options.spec_k_drafts, -1);
    EXPECT_TRUE(options.vocabulary.empty());
  }
}

TEST_F(WorkerRunTest, TranslationIsAskedOnlyOfATranslatingModel) {
  change_settings([](settings::AppSettings& s) { s.translate_to_english = true; });
  const struct {
    bool translates;
    es::RunTask task;
    std::optional<std::string> target;
    bool suffix;
  } cases[] = {
      {false, es::RunTask::Transcribe, std::nullopt, false},
      {true, es::RunTask::Translate, "en", true},
  };
  for (const auto& c : cases) {
    load("canary", c.translates);
    run_text();
    EXPECT_EQ(last_options().task, c.task);
    EXPECT_EQ(last_options().target_language, c.target);
    const std::string timing = log_->messages(qlog::Level::Info).at(log_->messages(qlog::Level::Info).size() - 2);
    EXPECT_EQ(timing.rfind("Transcription completed in ", 0), 0u) << timing;
    EXPECT_EQ(timing.ends_with(" (translated)"), c.suffix) << timing;
  }
}

TEST_F(WorkerRunTest, TheLanguageIsSentOnlyWhenTheModelListsIt) {
  const struct {
    std::vector<std::string> record_languages;
    bool detects;
    std::vector<std::string> worker_languages;
    std::string selected;
    std::optional<std::string> sent;
  } cases[] = {
      {{"en", "de"}, true, {"en", "de"}, "de-AT", "de"},
      {{"en", "de"}, true, {"en", "de"}, "auto", std::nullopt},
      {{"en"}, true, {"en"}, "en-US", "en"},
      // A model that cannot detect and lists only a Chinese script: its own entry is sent.
      {{"zh-Hans"}, false, {"zh-Hans"}, "auto", "zh-Hans"},
  };
  start();
  for (const auto& c : cases) {
    supervisor_.loaded_info.capabilities.languages = c.worker_languages;
    ASSERT_TRUE(manager_->load_model("w"));
    catalog::ModelInfo record = records_->get_model_info("w").value();
    record.supported_languages = c.record_languages;
    record.supports_language_detection = c.detects;
    records_->put(record);
    change_settings([&](settings::AppSettings& s) { s.selected_language = c.selected; });
    run_text();
    EXPECT_EQ(last_options().language, c.sent) << c.selected;
  }
}

TEST_F(WorkerRunTest, FailuresCarryTheirTextAndAGoneModelIsForgottenOnce) {
  load("parakeet");
  const struct {
    const char* name;
    es::SupervisorError error;
    bool worker_died;
    std::string text;
    bool forgotten;
  } cases[] = {
      {"still loaded", es::SupervisorError::failure("timed out"), false,
       "error: zelcor-engine transcription failed: timed out", false},
      {"cancelled", es::SupervisorError::cancelled(), true, "error: transcription was cancelled", false},
      {"worker died", es::SupervisorError::failure("worker crashed"), true,
       "error: zelcor-engine transcription failed: worker crashed", true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(manager_->load_model("w"));
    reply_error(c.error, c.worker_died);
    clear_events();
    EXPECT_EQ(run_text(), c.text) << c.name;
    EXPECT_EQ(manager_->get_current_model() == std::nullopt, c.forgotten) << c.name;
    const auto events = model_events();
    if (c.forgotten) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0], to_json(ModelStateEvent::unloaded("worker crashed")));
      EXPECT_TRUE(log_->contains(qlog::Level::Warn, "Transcription model 'w' is no longer loaded: worker crashed"));
    } else {
      EXPECT_TRUE(events.empty()) << c.name;
    }
  }
}

TEST_F(WorkerRunTest, AStoppedSupervisorFailsTheRun) {
  load("parakeet");
  supervisor_.stop();
  EXPECT_EQ(run_text(), "error: zelcor-engine transcription failed: the transcription engine has stopped");
}

TEST_F(WorkerRunTest, NoModelMeansNoRun) {
  start();
  EXPECT_EQ(run_text(), "error: Model is not loaded for transcription.");
  EXPECT_TRUE(supervisor_.kinds().empty());
}

TEST_F(WorkerRunTest, EmptyAudioNeedsNoModelAndStillUnloadsImmediately) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  load("parakeet");
  auto guard = try_start_loading(manager_->loading());  // a load under way is not waited for
  auto outcome = manager_->run_transcription({});
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome.value(), Transcription{});
  supervisor_.wait_for_commands(2);
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Unload"}));
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "Immediately unloading model after empty audio"));
}

TEST_F(WorkerRunTest, ImmediateUnloadFollowsOnlyASuccessfulRun) {
  change_settings([](settings::AppSettings& s) { s.model_unload_timeout = settings::ModelUnloadTimeout::Immediately; });
  load("parakeet");
  reply_error(es::SupervisorError::failure("boom"));
  run_text();
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Run"}));
  reply_text("fine");
  EXPECT_EQ(run_text(), "fine");
  supervisor_.wait_for_commands(4);
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Run", "Run", "Unload"}));
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);
  log_->clear();
  manager_->maybe_unload_immediately("transcription");  // nothing loaded: no log, no unload
  for (const auto& record : log_->records()) {
    EXPECT_NE(record.target, "quorvel_lib::managers::transcription") << record.message;
  }
  EXPECT_EQ(supervisor_.kinds().size(), 4u);
}

TEST_F(WorkerRunTest, ARunDuringALoadWaitsAndUsesTheNewModel) {
  add_worker_model("w2");
  load("parakeet");
  auto guard = try_start_loading(manager_->loading());
  auto running = std::async(std::launch::async, [&] { return run_text(); });
  supervisor_.loaded_info.arch = "whisper";
  ASSERT_TRUE(manager_->load_model("w2"));
  guard.reset();
  EXPECT_EQ(running.get(), "hello world");
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Load", "Run"}));
  EXPECT_EQ(supervisor_.received()[1].model->path, models_dir() / "w2.gguf");
}

TEST_F(WorkerRunTest, TheLogNeverHoldsTheTranscriptOrThePrompt) {
  change_settings([](settings::AppSettings& s) { s.custom_words = {"Zanzibarian"}; });
  reply_text("my private dictation");
  load("whisper");
  EXPECT_EQ(run_text(), "my private dictation");
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "Transcription result: [REDACTED]"));
  for (const auto& record : log_->records()) {
    EXPECT_EQ(record.message.find("private dictation"), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("Zanzibarian"), std::string::npos) << record.message;
  }
  EXPECT_TRUE(log_->contains(qlog::Level::Debug, "zelcor-engine run: task=Transcribe, language=None, initial_prompt=true"));
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
