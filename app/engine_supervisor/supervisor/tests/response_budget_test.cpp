// Reply deadlines by audio length and the audio a stream still holds.

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "engine_supervisor/supervisor/response_budget.h"

namespace quorvel::engine_supervisor {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct DeadlineCase {
  const char* name;
  nanoseconds got;
  nanoseconds expected;
};

TEST(ResponseBudgetTest, DeadlinesGrowWithTheAudio) {
  const auto& gpu = GPU_RESPONSE_BUDGET;
  const auto& cpu = CPU_RESPONSE_BUDGET;
  const std::vector<DeadlineCase> cases = {
      {"run 10 s on the CPU: the floor", run_deadline(cpu, 160'000), 300s},
      {"run 30 s on the CPU", run_deadline(cpu, 480'000), 600s},
      {"run 3 s on the GPU: the floor", run_deadline(gpu, 48'000), 60s},
      {"run 12.5 s on the GPU", run_deadline(gpu, 200'000), 125s},
      {"feed 0.5 s + 2 s pending on the GPU", feed_deadline(gpu, 8'000, 2'000), 30s},
      {"feed 0.5 s + 2 s pending on the CPU", feed_deadline(cpu, 8'000, 2'000), 120s},
      {"feed 10 s + 2 s pending on the GPU", feed_deadline(gpu, 160'000, 2'000), 120s},
      {"negative pending counts as none", feed_deadline(gpu, 80'000, -5'000), feed_deadline(gpu, 80'000, 0)},
      {"finalize 30 s pending on the CPU", finalize_deadline(cpu, 30'000), 600s},
      {"finalize nothing pending on the GPU", finalize_deadline(gpu, 0), 30s},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(ResponseBudgetTest, PendingAudioAfterAFeed) {
  struct Case {
    std::int64_t received, committed, buffered, pending;
  };
  const std::vector<Case> cases = {
      {5'000, 3'200, 900, 1'800}, {5'000, 5'000, 0, 0}, {1'000, 200, 2'500, 2'500}, {100, 400, -3, 0}};
  for (const auto& c : cases) {
    StreamUpdate update;
    update.input_received_ms = c.received;
    update.audio_committed_ms = c.committed;
    update.buffered_ms = c.buffered;
    EXPECT_EQ(pending_ms_after(update), c.pending) << c.received << " " << c.committed << " " << c.buffered;
  }
}

}  // namespace
}  // namespace quorvel::engine_supervisor
