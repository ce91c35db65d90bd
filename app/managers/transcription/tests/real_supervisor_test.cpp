// The manager over the real engine supervisor and a real worker process (the worker test host,
// whose test architecture answers "heard N samples").

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <numeric>
#include <sstream>
#include <thread>

#include "engine_supervisor/worker/tests/test_architecture.h"
#include "support/manager_fixture.h"
#include "testkit/gguf_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

namespace es = engine_supervisor;
using namespace std::chrono_literals;

class RealSupervisorTest : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    records_->put(worker_model("w"));
    zelcor::testkit::GgufFixture().set_str("general.architecture", kWorkerTestArch).write(
        (models_dir() / "w.gguf").string());
    change_settings([](settings::AppSettings& s) {
      s.selected_model = "w";
      s.filler_word_removal_enabled = false;
    });
  }

  void start_real(const std::string& script, std::chrono::nanoseconds run_budget = 120s,
                  TranscriptionManagerOptions options = {}) {
    options.start_supervisor = [script, run_budget] {
      es::SupervisorConfig config;
      config.launch.program = WORKER_HOST;
      if (!script.empty()) config.launch.extra_environment.emplace_back(kWorkerScriptVariable, script);
      config.cpu_budget = es::ResponseBudget{0.0, run_budget, run_budget};
      return es::EngineSupervisor::start(std::move(config));
    };
    manager_ = TranscriptionManager::create(app_, records_, std::move(options));
  }

  std::string run_text(std::size_t samples) {
    auto outcome = manager_->run_transcription(std::vector<float>(samples, 0.05f));
    return outcome ? outcome.value().text : "error: " + outcome.error().message;
  }

  fs::path gate() const { return root_ / "load-gate"; }
};

TEST_F(RealSupervisorTest, LoadsRunsAndUnloadsAWorkerModel) {
  start_real("");
  ASSERT_TRUE(manager_->load_model("w"));
  ASSERT_TRUE(manager_->current_model().has_value());
  EXPECT_EQ(manager_->current_model()->arch, kWorkerTestArch);
  EXPECT_TRUE(records_->get_model_info("w")->supports_streaming);
  EXPECT_EQ(run_text(16000), "heard 16000 samples");
  manager_->unload_model_timed();
  EXPECT_FALSE(manager_->current_model().has_value());
  EXPECT_EQ(model_event_types(), (std::vector<std::string>{"loading_started", "loading_completed", "unloaded"}));
  EXPECT_EQ(run_text(16000), "error: Model is not loaded for transcription.");
}

TEST_F(RealSupervisorTest, ARunDuringABackgroundLoadWaitsForTheModel) {
  start_real("load-gate=" + gate().string());
  manager_->load_model_in_background();  // the worker's load waits for the gate
  auto running = std::async(std::launch::async, [&] { return run_text(8000); });
  write_file(gate());
  EXPECT_EQ(running.get(), "heard 8000 samples");
  EXPECT_EQ(manager_->get_current_model(), "w");
}

TEST_F(RealSupervisorTest, AnUnloadOrALoadDuringARunLeavesAConsistentState) {
  // A run of this length never returns in the test worker; the short budget ends it.
  start_real("", 2s);
  ASSERT_TRUE(manager_->load_model("w"));

  auto hanging = std::async(std::launch::async, [&] { return run_text(kHangingRunSamples); });
  clear_events();
  manager_->unload_model_timed();
  EXPECT_EQ(hanging.get().rfind("error: ", 0), 0u);
  EXPECT_EQ(model_event_types(), std::vector<std::string>{"unloaded"});
  EXPECT_FALSE(manager_->current_model().has_value());
  EXPECT_EQ(manager_->get_current_model(), std::nullopt);

  ASSERT_TRUE(manager_->load_model("w"));
  hanging = std::async(std::launch::async, [&] { return run_text(kHangingRunSamples); });
  ASSERT_TRUE(manager_->load_model("w"));
  EXPECT_EQ(hanging.get().rfind("error: ", 0), 0u);
  EXPECT_EQ(run_text(16000), "heard 16000 samples");
  EXPECT_EQ(manager_->get_current_model(), "w");
}


TEST_F(RealSupervisorTest, ARunThatStopsEarlyKeepsItsTextAndSaysWhy) {
  const struct {
    const char* script;
    es::EarlyStop reason;
  } cases[] = {
      {"end-runs=18", es::EarlyStop::Truncated},
      {"end-runs=19", es::EarlyStop::Repetition},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    start_real(c.script);
    ASSERT_TRUE(manager_->load_model("w"));
    auto outcome = manager_->run_transcription(std::vector<float>(16000, 0.05f));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome.value(), (Transcription{"heard 16000 samples", c.reason}));
    EXPECT_EQ(manager_->get_current_model(), "w") << "the model stays loaded";
    manager_->shutdown();
    manager_.reset();
  }
  // Of a recording in pieces, every piece's text stays.
  start_real("end-runs=19,max-audio-ms=1000");
  ASSERT_TRUE(manager_->load_model("w"));
  auto outcome = manager_->run_transcription(std::vector<float>(16000 * 3, 0.05f));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome.value().early_stop, es::EarlyStop::Repetition);
  std::size_t heard = 0;
  std::istringstream words(outcome.value().text);
  for (std::string word; words >> word;) {
    if (word != "heard" && word != "samples") heard += std::stoul(word);
  }
  EXPECT_EQ(heard, 16000u * 3);
}

// Three minutes of "speech" (a constant level) in stretches of 2 to 9 s, each followed by a pause
// of 14 silent 30 ms frames, everything aligned to whole frames.
struct LongRecording {
  static constexpr std::size_t kFrame = 480;
  static constexpr std::size_t kPause = 14 * kFrame;
  std::vector<float> samples;
  std::vector<std::pair<std::size_t, std::size_t>> pauses;  // [begin, end)

  LongRecording() {
    const std::size_t total = 180 * 16000;
    std::size_t stretch = 0;
    while (samples.size() < total) {
      const std::size_t speech = (2 + stretch++ * 5 % 8) * 16000 / kFrame * kFrame;
      samples.insert(samples.end(), speech, 0.05f);
      pauses.emplace_back(samples.size(), samples.size() + kPause);
      samples.insert(samples.end(), kPause, 0.0f);
    }
  }

  // The stand-in of the voice detector: a frame is voiced when any of its samples is not silent.
  static std::optional<VoicedFrames> voiced_frames(std::span<const float> samples) {
    VoicedFrames frames{kFrame, {}};
    for (std::size_t start = 0; start + kFrame <= samples.size(); start += kFrame) {
      bool voiced = false;
      for (std::size_t i = start; i < start + kFrame; ++i) voiced = voiced || samples[i] != 0.0f;
      frames.voiced.push_back(voiced);
    }
    return frames;
  }

  const std::pair<std::size_t, std::size_t>* pause_at(std::size_t sample) const {
    for (const auto& pause : pauses) {
      if (sample >= pause.first && sample < pause.second) return &pause;
    }
    return nullptr;
  }
};

std::vector<std::size_t> logged_runs(const fs::path& log) {
  std::vector<std::size_t> runs;
  std::ifstream in(log);
  for (std::size_t n; in >> n;) runs.push_back(n);
  return runs;
}

class LongRecordingTest : public RealSupervisorTest {
 protected:
  // Transcribes the recording with a model whose limit is 60 s; the pieces' lengths come from
  // the worker's own log of its runs.
  void transcribe_in_pieces(bool with_detector, bool announced = true) {
    const LongRecording recording;
    const std::size_t limit_samples = 60 * 16000;
    const fs::path runs_log = root_ / "runs";
    TranscriptionManagerOptions options;
    if (with_detector) options.find_voiced_frames = &LongRecording::voiced_frames;
    start_real(std::string("max-audio-ms=60000,") + (announced ? "" : "unannounced-limit,") +
                   "count-runs=" + runs_log.string(),
               120s, std::move(options));
    ASSERT_TRUE(manager_->load_model("w"));

    auto outcome = manager_->run_transcription(recording.samples);
    ASSERT_TRUE(outcome) << outcome.error().message;

    std::vector<std::size_t> runs = logged_runs(runs_log);
    if (!announced) {
      // The runs the engine refused as too long are not pieces.
      ASSERT_GT(runs.front(), limit_samples) << "the whole recording is tried first";
      std::erase_if(runs, [&](std::size_t n) { return n > limit_samples; });
    }
    ASSERT_GE(runs.size(), 4u);
    EXPECT_EQ(std::accumulate(runs.begin(), runs.end(), std::size_t{0}), recording.samples.size());
    std::string expected;
    std::size_t cut = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_LE(runs[i], limit_samples) << "piece " << i;
      expected += (i ? " heard " : "heard ") + std::to_string(runs[i]) + " samples";
      cut += runs[i];
      if (i + 1 == runs.size()) break;
      const auto* pause = recording.pause_at(cut);
      ASSERT_NE(pause, nullptr) << "piece " << i << " ends at sample " << cut << ", inside speech";
      // The voice detector's verdicts put the cut in the middle of the pause.
      if (with_detector) {
        EXPECT_EQ(cut, (pause->first + pause->second) / 2) << "piece " << i;
      }
    }
    EXPECT_EQ(outcome.value(), (Transcription{expected, std::nullopt}));
  }
};

TEST_F(LongRecordingTest, IsTranscribedInPiecesCutInTheMiddleOfPausesTheDetectorFound) { transcribe_in_pieces(true); }

TEST_F(LongRecordingTest, WithoutAVoiceDetectorIsCutInItsQuietestStretches) { transcribe_in_pieces(false); }

TEST_F(LongRecordingTest, RefusedAsTooLongByAModelThatAnnouncesNoLimitIsCutUntilThePiecesAreTaken) {
  transcribe_in_pieces(true, false);
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
