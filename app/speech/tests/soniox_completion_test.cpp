#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/log_capture.h"
#include "core/runtime.h"
#include "core/select.h"
#include "net/testing/loopback_server.h"
#include "speech/soniox_completion.h"

namespace quorvel::speech {

void PrintTo(const SpeechProviderError& e, std::ostream* out);

namespace {

using namespace std::chrono_literals;
using Kind = SocketFrame::Kind;
using net::testing::LoopbackServer;
using net::testing::WebSocketMessage;
using net::testing::WebSocketScript;

TEST(SonioxFinalRecord, FieldsFromTheTranscript) {
  const core::Clock::time_point t0{};
  SonioxTranscript spoken;
  spoken.final_text = "  hello   world ";
  spoken.started_at = t0 + 1s;
  spoken.first_text_at = t0 + 1s + 350ms;
  spoken.audio_bytes_sent = 31'999;  // 15,999 samples: 999 ms
  spoken.accepted_final_tokens = 4;
  spoken.dropped_duplicates = 1;
  spoken.overlapping_tokens = 2;
  spoken.endpoints = 3;
  spoken.reconnects = 1;

  SonioxTranscript early = spoken;  // first text stamped before the start, finalize in the future
  early.first_text_at = t0;

  SonioxTranscript silent;
  silent.audio_bytes_sent = 32'000;

  struct Case {
    const char* name;
    const SonioxTranscript* transcript;
    core::Clock::time_point requested_at;
    SonioxFinal expected;
  } cases[] = {
      {"spoken", &spoken, t0 + 5s, {"hello world", 250ms, 350ms, 999, 4, 1, 2, 3, 1}},
      {"negative spans are zero", &early, t0 + 6s, {"hello world", 0ns, 0ns, 999, 4, 1, 2, 3, 1}},
      {"no text ever came", &silent, t0 + 5s, {"", 250ms, std::nullopt, 1000, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(soniox_final(*c.transcript, c.requested_at, t0 + 5s + 250ms), c.expected);
  }
}

TEST(SonioxFinalRecord, DurationTextAndSummaryLine) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  } cases[] = {{0ns, "0ns"},     {999ns, "999ns"},        {1500ns, "1.5µs"},   {12'345ns, "12.345µs"},
               {1ms, "1ms"},     {250ms, "250ms"},         {1'250'001ns, "1.250001ms"},
               {1s, "1s"},       {1500ms, "1.5s"},         {62s, "62s"}};
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.text);

  SonioxFinal final{"grüß dich", 250ms, std::nullopt, 1200, 0, 0, 0, 0, 2};
  EXPECT_EQ(soniox_final_summary(final, true),
            "Soniox final transcript: 9 chars, 1200 ms audio, finalize 250ms (round trip), reconnects 2");
  EXPECT_EQ(soniox_final_summary(final, false),
            "Soniox final transcript: 9 chars, 1200 ms audio, finalize 250ms (settled at endpoint), reconnects 2");
}

// Frames handed out in order, each after its delay on the clock; then nothing for an hour.
FrameReader scripted_reader(core::Clock& clock, std::vector<std::pair<std::chrono::milliseconds, SocketFrame>> frames) {
  auto script = std::make_shared<decltype(frames)>(std::move(frames));
  auto next = std::make_shared<std::size_t>(0);
  return [&clock, script, next]() -> core::Task<SocketFrame> {
    return [](core::Clock& c, auto s, auto n) -> core::Task<SocketFrame> {
      if (*n >= s->size()) {
        co_await c.sleep(1h);
        co_return SocketFrame{Kind::Failed, "script over"};
      }
      auto [delay, frame] = (*s)[(*n)++];
      if (delay > 0ms) co_await c.sleep(delay);
      co_return frame;
    }(clock, script, next);
  };
}

SocketFrame text(std::string data) { return {Kind::Text, std::move(data)}; }

class SendFailureTest : public ::testing::Test {
 protected:
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::Runtime runtime_{core::Runtime::Options{2, 1, clock_}};
};

TEST_F(SendFailureTest, TheServiceExplainsItselfOrTheSendLabelDoes) {
  const auto broken = SpeechProviderError::network("send audio: broken pipe");
  struct Case {
    const char* name;
    std::vector<std::pair<std::chrono::milliseconds, SocketFrame>> frames;
    std::chrono::milliseconds advance;
    bool retryable;
    SpeechProviderError error;
  } cases[] = {
      {"an error reply at 100 ms",
       {{100ms, text(R"({"error_code":401,"error_type":"unauthorized","error_message":"bad key"})")}},
       100ms, false, SpeechProviderError::unauthorized("unauthorized: bad key")},
      {"a network error reply is retryable",
       {{0ms, text(R"({"error_code":"503","error_type":"unavailable"})")}},
       0ms, true, SpeechProviderError::network("unavailable")},
      {"frames without an error are skipped",
       {{0ms, text(R"({"tokens":[{"text":"a"}]})")},
        {0ms, text("not json")},
        {0ms, {Kind::Binary, "\x01"}},
        {0ms, text(R"({"error_code":429,"error_type":"quota"})")}},
       0ms, false, SpeechProviderError::quota("quota")},
      {"a closed socket answers at once", {{0ms, {Kind::Closed, ""}}}, 0ms, true, broken},
      {"a failed read answers at once", {{0ms, {Kind::Failed, "reset"}}}, 0ms, true, broken},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto handle =
        runtime_.spawn(explain_send_failure(scripted_reader(*clock_, c.frames), "send audio", "broken pipe", *clock_));
    if (c.advance > 0ms) {
      clock_->wait_for_waiters(2);  // the reader and the grace timer
      clock_->advance(c.advance);
    }
    const SendFailure failure = handle.wait();
    EXPECT_EQ(failure.retryable, c.retryable);
    EXPECT_EQ(failure.error, c.error);
  }
}

TEST_F(SendFailureTest, SilenceAfterAHarmlessReplyEndsAtTheGraceDeadline) {
  auto handle = runtime_.spawn(explain_send_failure(scripted_reader(*clock_, {{0ms, text(R"({"tokens":[]})")}}),
                                                    "send finalize", "closed", *clock_));
  clock_->wait_for_waiters(2);
  clock_->advance(499ms);
  clock_->wait_for_waiters(2);
  EXPECT_FALSE(handle.is_finished());
  clock_->advance(1ms);
  const SendFailure failure = handle.wait();
  EXPECT_TRUE(failure.retryable);
  EXPECT_EQ(failure.error, SpeechProviderError::network("send finalize: closed"));
}

TEST_F(SendFailureTest, OptionalDeadlineFiresAtItsInstantOnly) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> offset;  // from now
    bool fires;
  } cases[] = {{"past instant", -1ms, true}, {"now", 0ms, true}, {"in 300 ms", 300ms, true}, {"none", std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<core::Clock::time_point> deadline;
    if (c.offset) deadline = clock_->now() + *c.offset;
    // Raced against a 10 s sleep on the same clock: index 0 when the deadline wins.
    auto race = [](core::Clock& clock, std::optional<core::Clock::time_point> at) -> core::Task<std::size_t> {
      core::Task<void> armed = optional_deadline(clock, at);
      core::Task<void> fallback = clock.sleep(10s);
      auto winner = co_await core::select(std::move(armed), std::move(fallback));
      co_return winner.index();
    };
    auto handle = runtime_.spawn(race(*clock_, deadline));
    if (c.offset && *c.offset > 0ms) {
      clock_->wait_for_waiters(2);
      clock_->advance(*c.offset - 1ms);
      clock_->wait_for_waiters(2);
      EXPECT_FALSE(handle.is_finished());
      clock_->advance(1ms);
    } else if (!c.offset) {
      clock_->wait_for_waiters(2);
      clock_->advance(10s);
    }
    EXPECT_EQ(handle.wait(), c.fires ? 0u : 1u);
  }
}

// A connection to a loopback server that never closes and never answers.
class SocketCloseTest : public SendFailureTest {
 protected:
  std::shared_ptr<SonioxSocket> open() {
    server_.websocket_route("/ws", WebSocketScript{});
    auto opened = runtime_
                      .spawn(open_soniox_socket("ws://127.0.0.1:" + std::to_string(server_.port()) + "/ws", "k",
                                                SocketOptions{5s, "t", std::nullopt}))
                      .wait();
    EXPECT_TRUE(opened.socket) << (opened.error ? opened.error->display() : "");
    return opened.socket;
  }
  LoopbackServer server_;
};

TEST_F(SocketCloseTest, SendsTheEndOfAudioAndGivesUpAfterTheLimit) {
  auto socket = open();
  ASSERT_TRUE(socket);
  auto handle = runtime_.spawn(close_soniox_socket(socket, read_from(socket), *clock_, 2s));
  const WebSocketMessage end = server_.wait_for_websocket_message(0);
  EXPECT_TRUE(end.text);
  EXPECT_EQ(end.data, "");
  clock_->wait_for_waiters(1);
  clock_->advance(2s);
  handle.wait();
}

TEST(SonioxFinish, HandsOverTheFinalAndLogsTheSummary) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const core::Clock::time_point t0{};
  auto [tx, rx] = core::oneshot<StreamReply>();
  SonioxTranscript t;
  t.final_text = "hi  there";
  t.started_at = t0;
  t.first_text_at = t0 + 15ms;
  t.audio_bytes_sent = 64'000;
  t.accepted_final_tokens = 2;
  t.dropped_duplicates = 1;
  t.overlapping_tokens = 3;
  t.endpoints = 4;
  t.reconnects = 1;

  finish_soniox_session(t, FinalizeRequest{std::nullopt, std::move(tx), t0, t0 + 5s, false}, t0 + 40ms);
  const StreamReply reply = rx.recv_blocking();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply.value(), (managers::transcription::CloudStreamFinal{.text = "hi there",
                                                                       .reconnects = 1,
                                                                       .audio_ms = 2000,
                                                                       .finalize_latency = 40ms,
                                                                       .first_text_latency = 15ms,
                                                                       .accepted_final_tokens = 2,
                                                                       .dropped_duplicates = 1,
                                                                       .overlapping_tokens = 3,
                                                                       .endpoints = 4}));
  EXPECT_TRUE(capture->contains(
      core::log::Level::Info,
      "Soniox final transcript: 8 chars, 2000 ms audio, finalize 40ms (settled at endpoint), reconnects 1"));

  auto [gone_tx, gone_rx] = core::oneshot<StreamReply>();
  { auto gone = std::move(gone_rx); }
  finish_soniox_session(t, FinalizeRequest{std::nullopt, std::move(gone_tx), t0, t0, true}, t0);  // dropped quietly
}

TEST(SonioxFinish, ErrorsKeepTheirClassAndText) {
  using Out = managers::transcription::SpeechProviderError;
  struct Case {
    SpeechProviderError in;
    Out out;
  } cases[] = {
      {SpeechProviderError::missing_api_key(), Out::missing_api_key()},
      {SpeechProviderError::unauthorized("bad key"), Out::unauthorized("bad key")},
      {SpeechProviderError::quota("slow down"), Out::quota("slow down")},
      {SpeechProviderError::network("connection closed"), Out::network("connection closed")},
      {SpeechProviderError::provider("boom"), Out::provider("boom")},
      {SpeechProviderError::timeout(), Out::timeout()},
      {SpeechProviderError{SpeechProviderError::Kind::Cancelled, {}, {}}, Out::cancelled()},
      {SpeechProviderError::account("free_budget_exhausted", "no minutes"),
       Out::account("free_budget_exhausted", "no minutes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.display());
    const Out got = stream_error(c.in);
    EXPECT_EQ(got, c.out);
    EXPECT_EQ(got.display(), c.in.display());
    EXPECT_EQ(got.kind(), c.in.kind_text());
  }
}

}  // namespace
}  // namespace quorvel::speech
