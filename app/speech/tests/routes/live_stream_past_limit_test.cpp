// A local live stream fed past its model's limit: the worker refuses its finalize (status 17) and
// the dictation's text comes from the batch run, in pieces the model takes. Through the real
// engine supervisor and worker, whose test architecture answers "heard N samples".

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <numeric>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "engine_supervisor/worker/tests/test_architecture.h"
#include "speech/live_stream_finish.h"
#include "support/manager_fixture.h"
#include "testkit/gguf_fixture.h"

namespace quorvel::speech::testing {
namespace {

namespace es = engine_supervisor;
namespace fs = std::filesystem;
namespace mt = managers::transcription;
using namespace std::chrono_literals;

constexpr std::int64_t kLimitMs = 1000;
constexpr std::size_t kBlock = 1600;  // 100 ms, as the recorder hands the stream its audio

class LiveStreamPastItsLimit : public mt::testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    records_->put(mt::testing::worker_model("w"));
    zelcor::testkit::GgufFixture().set_str("general.architecture", kWorkerTestArch).write(
        (models_dir() / "w.gguf").string());
    change_settings([](settings::AppSettings& s) {
      s.selected_model = "w";
      s.filler_word_removal_enabled = false;
    });
    mt::TranscriptionManagerOptions options;
    options.start_supervisor = [script = "max-audio-ms=" + std::to_string(kLimitMs) + ",count-runs=" +
                                         runs_log().string()] {
      es::SupervisorConfig config;
      config.launch.program = WORKER_HOST;
      config.launch.extra_environment.emplace_back(kWorkerScriptVariable, script);
      config.cpu_budget = es::ResponseBudget{0.0, 120s, 120s};
      return es::EngineSupervisor::start(std::move(config));
    };
    manager_ = mt::TranscriptionManager::create(app_, records_, std::move(options));
  }

  fs::path runs_log() const { return root_ / "runs"; }
  std::vector<std::size_t> runs() const {
    std::vector<std::size_t> lengths;
    std::ifstream in(runs_log());
    for (std::size_t n; in >> n;) lengths.push_back(n);
    return lengths;
  }
};

TEST_F(LiveStreamPastItsLimit, IsTranscribedInPiecesTheModelTakes) {
  ASSERT_TRUE(manager_->load_model("w"));
  manager_->start_stream();
  // Stretches of "speech" of different lengths, each followed by a silent block, about five
  // times the limit in all; the stream hears all of it before its finalize.
  std::vector<float> recording;
  for (const std::size_t blocks : std::initializer_list<std::size_t>{7, 4, 8, 5, 6, 3, 9}) {
    for (std::size_t b = 0; b <= blocks; ++b) {
      const std::vector<float> block(kBlock, b < blocks ? 0.05f : 0.0f);
      manager_->stream_tap()->push_samples(block);
      recording.insert(recording.end(), block.begin(), block.end());
    }
  }

  const mt::TranscriptionOutcome outcome =
      run_local_transcription_task(recording, *manager_, app_, settings::load_settings(app_));
  ASSERT_TRUE(outcome) << outcome.error().message;

  EXPECT_TRUE(log_->contains(core::log::Level::Error,
                             "Live transcription could not be finalized; falling back to batch transcription"));
  const std::vector<std::size_t> pieces = runs();
  ASSERT_GE(pieces.size(), recording.size() / (kLimitMs * 16) + 1);
  EXPECT_EQ(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), recording.size())
      << "every sample in exactly one piece";
  std::string expected;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_LE(pieces[i], static_cast<std::size_t>(kLimitMs) * 16) << "piece " << i;
    expected += (i ? " heard " : "heard ") + std::to_string(pieces[i]) + " samples";
  }
  EXPECT_EQ(outcome.value().text, expected);
  EXPECT_EQ(outcome.value().early_stop, std::nullopt);
  EXPECT_TRUE(manager_->current_model()) << "a refused finalize leaves the model loaded";
}

}  // namespace
}  // namespace quorvel::speech::testing
