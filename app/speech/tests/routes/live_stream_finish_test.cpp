// The end of the live stream: the local stream's final transcript or one pass, and the cloud
// stream's result.

#include <gtest/gtest.h>

#include "route_fixture.h"

namespace quorvel::speech::testing {
namespace {

using namespace std::chrono_literals;
using mt::LiveFinalizeReply;
using mt::LiveStreamMessage;

using LiveStreamFinish = RouteFixture;

LiveFinalizeReply done(std::string text) {
  return LiveFinalizeReply{LiveFinalizeReply::Done{mt::LiveStreamResult{mt::LanguageSource::user_selected("en"),
                                                                         std::move(text), {"en"}}}};
}

// Answers a local finalize request with `reply`.
ScriptedStream::Answer answer_local(LiveFinalizeReply reply) {
  return [reply](LiveStreamMessage& message) {
    std::move(std::get<LiveStreamMessage::Finalize>(message.value).reply).send(reply);
  };
}

TEST_F(LiveStreamFinish, LocalStreamTranscriptOrOnePass) {
  load_local();
  struct Case {
    const char* name;
    ScriptedStream::Answer answer;  // none: no stream
    std::string text;               // the result, or the error text
    bool error;
    bool one_pass;
  };
  const std::vector<Case> cases = {
      {"no stream", nullptr, "hello world", false, true},
      {"final transcript, post-processed", answer_local(done("the the the cat")), "the cat", false, false},
      {"blank after post-processing", answer_local(done(" \t ")), "hello world", false, true},
      {"error text, no second run", answer_local(LiveFinalizeReply{LiveFinalizeReply::Stopped{"stream stopped"}}),
       "stream stopped", true, false},
      {"no final transcript", answer_local(LiveFinalizeReply{LiveFinalizeReply::Unavailable{}}), "hello world", false,
       true},
      {"request dropped", [](LiveStreamMessage&) {}, "hello world", false, true},
  };
  for (const Case& c : cases) {
    const std::size_t runs_before = local_runs();
    std::optional<ScriptedStream> stream;
    if (c.answer) stream.emplace(*manager_, c.answer);
    const mt::TranscriptionOutcome outcome =
        run_local_transcription_task(std::vector<float>(1600, 0.1f), *manager_, app_, settings::load_settings(app_));
    ASSERT_EQ(static_cast<bool>(outcome), !c.error) << c.name;
    EXPECT_EQ(c.error ? outcome.error().message : outcome.value().text, c.text) << c.name;
    EXPECT_EQ(local_runs() - runs_before, c.one_pass ? 1u : 0u) << c.name;
    EXPECT_FALSE(manager_->take_stream_sender()) << c.name;
  }
}

TEST_F(LiveStreamFinish, AGoneWorkerGivesOnePass) {
  load_local();
  { auto receiver = manager_->stream_tap()->open(); }  // the worker ended without taking its sender down
  const mt::TranscriptionOutcome outcome = run_local_transcription_task(std::vector<float>(1600, 0.1f), *manager_, app_, settings::load_settings(app_));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome.value().text, "hello world");
  EXPECT_EQ(local_runs(), 1u);
}

TEST_F(LiveStreamFinish, AWorkerThatNeverAnswersIsLeftAfterTheLimit) {
  load_local();
  std::mutex held_mutex;
  std::optional<core::OneshotSender<LiveFinalizeReply>> held;
  std::optional<ScriptedStream> stream;
  stream.emplace(*manager_, [&](LiveStreamMessage& message) {
    std::lock_guard lock(held_mutex);
    held = std::move(std::get<LiveStreamMessage::Finalize>(message.value).reply);
  });
  const auto deadline = clock_->now() + 5s;
  std::optional<mt::TranscriptionOutcome> outcome;
  std::thread task([&] { outcome = run_local_transcription_task(std::vector<float>(1600, 0.1f), *manager_, app_, settings::load_settings(app_), 5s); });
  clock_->wait_for_deadline(deadline);
  EXPECT_EQ(local_runs(), 0u);
  clock_->advance(5s);
  task.join();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(outcome->value().text, "hello world");
  EXPECT_EQ(local_runs(), 1u);
  EXPECT_TRUE(log_->contains(core::log::Level::Warn,
                             "Live transcription gave no final transcript within 5s; transcribing the recording in one "
                             "pass"));
  stream.reset();
  std::lock_guard lock(held_mutex);
  ASSERT_TRUE(held);
  EXPECT_FALSE(std::move(*held).send(done("late")));  // nobody listens any more
}

TEST_F(LiveStreamFinish, CloudStreamResult) {
  const mt::CloudFinishReply final_reply(mt::CloudStreamFinal{.text = "cloud text", .reconnects = 2});
  const mt::CloudFinishReply failure_reply(
      mt::CloudStreamFailure{"partial", mt::SpeechProviderError::quota("over the limit")});
  const std::string kExited = "failure:  / network error talking to the speech provider: stream worker exited";
  auto answer = [](mt::CloudFinishReply reply) -> ScriptedStream::Answer {
    return [reply](LiveStreamMessage& message) {
      std::move(std::get<LiveStreamMessage::FinalizeCloud>(message.value).reply).send(reply);
    };
  };
  struct Case {
    const char* name;
    ScriptedStream::Answer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"final", answer(final_reply), "final: cloud text (2)"},
      {"failure with its partial text", answer(failure_reply),
       "failure: partial / speech provider quota or rate limit: over the limit"},
      {"request dropped", [](LiveStreamMessage&) {}, kExited},
  };
  for (const Case& c : cases) {
    std::optional<ScriptedStream> stream;
    stream.emplace(*manager_, c.answer);
    EXPECT_EQ(describe(finish_live_stream_task(*manager_)), c.expected) << c.name;
    EXPECT_FALSE(manager_->take_stream_sender()) << c.name;
  }
  EXPECT_EQ(describe(finish_live_stream_task(*manager_)), "none");  // no live stream

  { auto receiver = manager_->stream_tap()->open(); }
  EXPECT_EQ(describe(finish_live_stream_task(*manager_)), kExited);  // the worker is gone
}

}  // namespace
}  // namespace quorvel::speech::testing
