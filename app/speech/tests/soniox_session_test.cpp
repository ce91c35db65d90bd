#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/log_capture.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "speech/hosted_session.h"
#include "speech/soniox_protocol.h"
#include "speech/soniox_session.h"
#include "speech/soniox_stream_start.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;
using managers::transcription::CloudFinishReply;
using managers::transcription::CloudSessionInput;
using managers::transcription::CloudStreamFailure;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::WebSocketMessage;
using net::testing::WebSocketScript;
using net::testing::WebSocketTurn;
using PipelineError = managers::transcription::SpeechProviderError;
using Level = core::log::Level;

const std::string kFinalize(kFinalizeMessage);

std::string final_token(const std::string& text, int start, int end) {
  return R"({"text":")" + text + R"(","is_final":true,"start_ms":)" + std::to_string(start) +
         R"(,"end_ms":)" + std::to_string(end) + "}";
}
std::string partial_token(const std::string& text) { return R"({"text":")" + text + R"(","is_final":false})"; }
std::string reply(std::vector<std::string> tokens, bool finished = false) {
  std::string out = R"({"tokens":[)";
  for (std::size_t i = 0; i < tokens.size(); ++i) out += (i ? "," : "") + tokens[i];
  return out + "]" + (finished ? R"(,"finished":true)" : "") + "}";
}
const std::string kEnd = R"({"text":"<end>","is_final":true})";
const std::string kFin = R"({"text":"<fin>","is_final":true})";

std::vector<std::uint8_t> pcm_of(std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> out(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

// A message as a test compares it: text frames by content, binary ones by size.
std::string describe(const WebSocketMessage& m) {
  return m.text ? "text " + m.data : "binary " + std::to_string(m.data.size());
}

// Events of the session, with a wait for the one a test needs.
class EventLog {
 public:
  std::function<void(SonioxEvent)> sink() {
    return [this](SonioxEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
    };
  }
  template <typename T>
  T wait_for(std::size_t nth = 0) {
    std::unique_lock lock(mutex_);
    T found;
    changed_.wait(lock, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) {
        if (const T* t = std::get_if<T>(&e); t && seen++ == nth) {
          found = *t;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  template <typename T>
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const SonioxEvent& e) { return std::holds_alternative<T>(e); }));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SonioxEvent> events_;
};

// A Soniox service on the loopback server; `respond` sees each message with its connection.
class SonioxSessionTest : public ::testing::Test {
 protected:
  SonioxSessionTest() {
    server_.websocket_route("/ws", WebSocketScript{.refuse = {}, .greeting = {}, .on_message = {},
                                                   .respond = [this](const WebSocketMessage& m) {
                                                     std::lock_guard lock(script_mutex_);
                                                     return respond_ ? respond_(m) : WebSocketTurn{};
                                                   }});
    client_ = new_soniox_client("ws://127.0.0.1:" + std::to_string(server_.port()) + "/ws",
                                SocketOptions{5s, "test", std::nullopt}, clock_);
  }
  ~SonioxSessionTest() override { commands_.reset(); }

  void script(std::function<WebSocketTurn(const WebSocketMessage&)> respond) {
    std::lock_guard lock(script_mutex_);
    respond_ = std::move(respond);
  }

  void start(std::uint32_t max_reconnects = 2, std::chrono::milliseconds finalize_timeout = 8000ms,
             std::optional<HostedReservation> hosted = std::nullopt) {
    auto [tx, rx] = core::unbounded_channel<CloudSessionInput>();
    commands_.emplace(std::move(tx));
    runtime_.spawn(run_soniox_session(SonioxSession{.client = client_,
                                                    .credential = "key-1",
                                                    .language_hints = {"en"},
                                                    .context_terms = {"Quorvel"},
                                                    .hosted = std::move(hosted),
                                                    .finalize_timeout = finalize_timeout,
                                                    .max_reconnects = max_reconnects,
                                                    .on_event = events_.sink(),
                                                    .commands = std::move(rx),
                                                    .clock = clock_,
                                                    .started_at = clock_->now(),
                                                    .timings = {}}));
  }

  void audio(const std::vector<std::uint8_t>& pcm) { commands_->send(CloudSessionInput{CloudSessionInput::Audio{pcm}}); }
  core::OneshotReceiver<CloudFinishReply> finish(std::optional<std::uint64_t> speech_end_ms = std::nullopt) {
    auto [tx, rx] = core::oneshot<CloudFinishReply>();
    commands_->send(CloudSessionInput{CloudSessionInput::Finish{speech_end_ms, std::move(tx)}});
    return std::move(rx);
  }
  void cancel() { commands_->send(CloudSessionInput{CloudSessionInput::Cancel{}}); }

  // Waits until a record at `level` starts with `prefix`: the session's state shows in its log.
  void wait_for_log(Level level, std::string_view prefix) {
    while (true) {
      for (const auto& record : capture_->records()) {
        if (record.level == level && record.message.starts_with(prefix)) return;
      }
      std::this_thread::yield();
    }
  }

  std::vector<WebSocketMessage> messages_of(std::size_t connection) const {
    std::vector<WebSocketMessage> out;
    for (auto& m : server_.websocket_messages()) {
      if (m.connection == connection) out.push_back(m);
    }
    return out;
  }

  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  LoopbackServer server_;
  std::mutex script_mutex_;
  std::function<WebSocketTurn(const WebSocketMessage&)> respond_;
  std::shared_ptr<SonioxClient> client_;
  EventLog events_;
  std::optional<core::Sender<CloudSessionInput>> commands_;
  core::Runtime runtime_{core::Runtime::Options{.worker_threads = 2, .blocking_threads = 1, .clock = clock_}};
};

TEST_F(SonioxSessionTest, StreamsAudioFoldsRepliesAndAnswersTheFinalizeRoundTrip) {
  std::mutex fin_mutex;
  std::condition_variable fin_cv;
  bool release_fin = false;
  script([&](const WebSocketMessage& m) -> WebSocketTurn {
    if (!m.text) {
      return {{"not json", reply({final_token("Hel", 0, 100), partial_token("lo")}),
               reply({final_token("Hel", 0, 100), final_token("lo", 100, 200), kEnd})}};
    }
    if (m.data == kFinalize) {
      std::unique_lock lock(fin_mutex);
      fin_cv.wait(lock, [&] { return release_fin; });
      return {{reply({final_token(" world", 300, 400), kFin})}};
    }
    return {};
  });
  start();
  const auto pcm = pcm_of(6400, 1);
  audio(pcm);
  EXPECT_EQ(events_.wait_for<SonioxEndpoint>().text, "Hello");
  EXPECT_EQ(events_.wait_for<SonioxUpdate>(0), (SonioxUpdate{"Hel", "lo"}));
  EXPECT_EQ(events_.wait_for<SonioxUpdate>(1), (SonioxUpdate{"Hello", ""}));

  auto reply_rx = finish(/*speech_end_ms=*/150);  // the endpoint at 200 ms is too close: a round trip
  EXPECT_EQ(describe(server_.wait_for_websocket_message(2)), "text " + kFinalize);
  clock_->advance(40ms);
  {
    std::lock_guard lock(fin_mutex);
    release_fin = true;
  }
  fin_cv.notify_all();
  const CloudFinishReply answer = reply_rx.recv_blocking();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value().text, "Hello world");
  EXPECT_EQ(answer.value().audio_ms, 200u);  // 6,400 bytes / 32
  EXPECT_EQ(answer.value().finalize_latency, 40ms);
  EXPECT_EQ(answer.value().first_text_latency, 0ms);
  EXPECT_EQ(answer.value().accepted_final_tokens, 3u);
  EXPECT_EQ(answer.value().dropped_duplicates, 1u);
  EXPECT_EQ(answer.value().endpoints, 1u);
  EXPECT_EQ(answer.value().reconnects, 0u);

  EXPECT_EQ(describe(server_.wait_for_websocket_message(3)), "text ");  // the end of audio of the close
  const auto seen = server_.websocket_messages();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].data, soniox_config_message(kSonioxModel, {"en"}, {"Quorvel"}));
  EXPECT_EQ(RecordedRequest(server_.wait_for_request(0)).header("Authorization"), "Bearer key-1");
  EXPECT_FALSE(seen[1].text);
  EXPECT_EQ(seen[1].data, std::string(pcm.begin(), pcm.end()));
  EXPECT_TRUE(capture_->contains(
      Level::Info, "Soniox final transcript: 11 chars, 200 ms audio, finalize 40ms (round trip), reconnects 0"));
  bool unparseable_logged = false;
  for (const auto& record : capture_->records()) {
    if (record.level == Level::Warn && record.message.starts_with("Soniox: unparseable response (")) {
      unparseable_logged = true;
    }
  }
  EXPECT_TRUE(unparseable_logged);
}

TEST_F(SonioxSessionTest, AFinalizeSettlesAtTheEndpointOnlyWhenSpeechEndedWellBeforeIt) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> speech_end_ms;
    std::size_t audio_ms;  // sent before the endpoint arrives
    bool partial_pending;
    bool round_trip;
  } cases[] = {
      {"no speech end", std::nullopt, 5300, false, false},
      {"endpoint 300 ms after speech", 5000, 5300, false, true},
      {"endpoint 400 ms after speech", 5000, 5400, false, false},
      {"non-final text pending", std::nullopt, 5300, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t received = 0;
    script([&](const WebSocketMessage& m) -> WebSocketTurn {
      if (!m.text) {
        // Audio sent while connecting arrives as replayed frames: the endpoint comes after all of it.
        received += m.data.size();
        if (received < c.audio_ms * 32) return {};
        std::vector<std::string> tokens{final_token("done", 0, 100), kEnd};
        if (c.partial_pending) tokens.push_back(partial_token("and"));
        return {{reply(tokens)}};
      }
      if (m.data == kFinalize) return {{reply({kFin})}};
      return {};
    });
    const std::size_t base = server_.websocket_messages().size();  // the earlier cases' messages
    const std::size_t endpoints = events_.count<SonioxEndpoint>();
    start();
    audio(pcm_of(c.audio_ms * 32, 3));
    events_.wait_for<SonioxEndpoint>(endpoints);
    auto rx = finish(c.speech_end_ms);
    const CloudFinishReply answer = rx.recv_blocking();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value().text, "done");
    EXPECT_EQ(answer.value().audio_ms, c.audio_ms);
    // Up to the close's end of audio, the finalize message went out only for a round trip.
    bool finalize_sent = false;
    for (std::size_t i = base;; ++i) {
      const WebSocketMessage m = server_.wait_for_websocket_message(i);
      if (m.text && m.data.empty()) break;
      finalize_sent = finalize_sent || (m.text && m.data == kFinalize);
    }
    EXPECT_EQ(finalize_sent, c.round_trip);
    EXPECT_TRUE(capture_->contains(Level::Info, "Soniox final transcript: 4 chars, " + std::to_string(c.audio_ms) +
                                                    " ms audio, finalize 0ns (" +
                                                    (c.round_trip ? "round trip" : "settled at endpoint") +
                                                    "), reconnects 0"));
    capture_->clear();
  }
  script({});  // the cases' scripts refer to the loop's locals
}

TEST_F(SonioxSessionTest, LostConnectionsReconnectWithBackOffAndReplayEverything) {
  const auto first = pcm_of(40'000, 5);
  const auto second = pcm_of(40'000, 9);
  std::string all(first.begin(), first.end());
  all.append(second.begin(), second.end());
  std::map<std::size_t, std::string> received;  // replayed bytes per connection
  script([&](const WebSocketMessage& m) -> WebSocketTurn {
    if (m.text && m.data == kFinalize) {
      return {{reply({partial_token("part")})}, WebSocketTurn::End::Close, "going away"};
    }
    if (m.text) return {};
    if (m.connection > 1) {
      EXPECT_LE(m.data.size(), 32'000u);  // replayed frames
    }
    std::string& got = received[m.connection];
    got += m.data;
    if (m.connection == 1 && got.size() == first.size()) return {{reply({final_token("old", 0, 100)})}};
    if (m.connection == 1 && got.size() == all.size()) return {{}, WebSocketTurn::End::Drop};
    if (m.connection == 2 && got.size() == all.size()) return {{}, WebSocketTurn::End::Drop};
    return {};
  });
  start();
  audio(first);
  events_.wait_for<SonioxUpdate>();
  audio(second);

  EXPECT_EQ(events_.wait_for<SonioxReconnecting>(0).attempt, 1u);
  clock_->wait_for_deadline(clock_->now() + 150ms);
  clock_->advance(150ms);
  EXPECT_EQ(events_.wait_for<SonioxReconnecting>(1).attempt, 2u);
  auto rx = finish();  // stored while backing off, sent after the replay
  clock_->wait_for_deadline(clock_->now() + 300ms);
  clock_->advance(300ms);

  const CloudFinishReply answer = rx.recv_blocking();
  ASSERT_FALSE(answer);
  // The third connection rebuilt only "part"; the first one's "old" was forgotten.
  EXPECT_EQ(answer.error(), (CloudStreamFailure{"part", PipelineError::network("server closed: going away")}));
  {
    std::lock_guard lock(script_mutex_);
    EXPECT_EQ(received[2], all);
    EXPECT_EQ(received[3], all);
  }
  for (std::size_t connection : {2u, 3u}) {
    const auto seen = messages_of(connection);
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].data, soniox_config_message(kSonioxModel, {"en"}, {"Quorvel"}));
  }
  EXPECT_EQ(messages_of(3).back().data, kFinalize);
  EXPECT_TRUE(capture_->contains(
      Level::Warn, "Soniox connection lost (network); reconnecting (attempt 1) and replaying 2500 ms of audio"));
  EXPECT_TRUE(capture_->contains(
      Level::Warn, "Soniox connection lost (network); reconnecting (attempt 2) and replaying 2500 ms of audio"));
  EXPECT_TRUE(capture_->contains(
      Level::Warn, "Soniox session failed: network error talking to the speech provider: server closed: going away"));
  EXPECT_EQ(events_.count<SonioxReconnecting>(), 2u);
}

TEST_F(SonioxSessionTest, ErrorsOfTheStreamAreRetriedOnlyWhenTheirClassIsRetryable) {
  struct Case {
    const char* name;
    WebSocketTurn turn;
    PipelineError error;
    bool retried;
  } cases[] = {
      {"rejected key", {{R"({"error_code":401,"error_message":"bad key"})"}}, PipelineError::unauthorized("error: bad key"), false},
      {"quota", {{R"({"error_code":429,"error_message":"slow"})"}}, PipelineError::quota("error: slow"), false},
      {"service unavailable", {{R"({"error_code":503,"error_message":"busy"})"}}, PipelineError::network("error: busy"), true},
      {"close frame", {{}, WebSocketTurn::End::Close, "bye"}, PipelineError::network("server closed: bye"), true},
      {"dropped", {{}, WebSocketTurn::End::Drop, ""}, PipelineError::network("connection closed"), true},
      {"finished unasked", {{reply({}, true)}}, PipelineError::network("stream finished unexpectedly"), true},
  };
  std::size_t reconnects_seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script([&](const WebSocketMessage& m) -> WebSocketTurn {
      if (!m.text) return c.turn;
      return {};
    });
    const std::size_t connections = server_.accepted_connections();
    start(/*max_reconnects=*/1);
    audio(pcm_of(3200, 1));
    if (c.retried) {
      events_.wait_for<SonioxReconnecting>(reconnects_seen++);
      clock_->wait_for_deadline(clock_->now() + 150ms);
      clock_->advance(150ms);
    }
    wait_for_log(Level::Warn, "Soniox session failed: ");
    capture_->clear();
    auto rx = finish();
    const CloudFinishReply answer = rx.recv_blocking();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error, c.error) << answer.error().error.display();
    EXPECT_EQ(answer.error().partial_text, "");
    EXPECT_EQ(server_.accepted_connections(), connections + (c.retried ? 2 : 1));
  }
  script({});  // the cases' scripts refer to the loop's locals
}

TEST_F(SonioxSessionTest, AudioAfterAFailureIsKeptButNeverSent) {
  script([&](const WebSocketMessage& m) -> WebSocketTurn {
    if (!m.text) return {{R"({"error_code":401,"error_message":"bad key"})"}};
    return {};
  });
  start();
  audio(pcm_of(3200, 1));
  server_.wait_for_websocket_message(1);
  wait_for_log(Level::Warn, "Soniox session failed: speech provider rejected the API key: error: bad key");
  audio(pcm_of(3200, 2));
  audio(pcm_of(3200, 3));
  auto rx = finish();
  const CloudFinishReply answer = rx.recv_blocking();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().error, PipelineError::unauthorized("error: bad key"));
  EXPECT_EQ(server_.websocket_messages().size(), 2u);  // the configuration and the first chunk
}

TEST_F(SonioxSessionTest, AFinalizeWithoutTheFinMarkerTimesOutWithTheTextSoFar) {
  script([&](const WebSocketMessage& m) -> WebSocketTurn {
    if (!m.text) return {{reply({final_token("hello ", 0, 500), partial_token("wor")})}};
    return {};
  });
  start(2, 1000ms);
  audio(pcm_of(3200, 1));
  events_.wait_for<SonioxUpdate>();
  const auto requested = clock_->now();
  auto rx = finish();
  EXPECT_EQ(describe(server_.wait_for_websocket_message(2)), "text " + kFinalize);
  clock_->wait_for_deadline(requested + 1000ms);
  clock_->advance(999ms);
  EXPECT_FALSE(rx.try_recv());
  clock_->advance(1ms);
  const CloudFinishReply answer = rx.recv_blocking();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), (CloudStreamFailure{"hello wor", PipelineError::timeout()}));
  EXPECT_TRUE(capture_->contains(Level::Warn, "Soniox finalize timed out after 1s"));
}

TEST_F(SonioxSessionTest, StopEndsTheStreamWithoutAnyReply) {
  script([](const WebSocketMessage&) { return WebSocketTurn{}; });
  start();
  audio(pcm_of(3200, 1));
  auto rx = finish();
  EXPECT_EQ(describe(server_.wait_for_websocket_message(2)), "text " + kFinalize);
  cancel();
  EXPECT_EQ(describe(server_.wait_for_websocket_message(3)), "text ");
  EXPECT_THROW(rx.recv_blocking(), core::ChannelClosed);
}

TEST_F(SonioxSessionTest, ASecondFinalizeReplacesTheFirst) {
  std::size_t finalizes = 0;
  script([&](const WebSocketMessage& m) -> WebSocketTurn {
    if (!m.text) return {{reply({final_token("kept", 0, 100)})}};
    if (m.data == kFinalize && ++finalizes == 2) return {{reply({kFin})}};
    return {};
  });
  start();
  audio(pcm_of(3200, 1));
  events_.wait_for<SonioxUpdate>();
  auto first = finish();
  EXPECT_EQ(describe(server_.wait_for_websocket_message(2)), "text " + kFinalize);
  auto second = finish();
  EXPECT_THROW(first.recv_blocking(), core::ChannelClosed);
  const CloudFinishReply answer = second.recv_blocking();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value().text, "kept");
}

TEST_F(SonioxSessionTest, ClosingTheCommandChannelEndsTheSession) {
  script([](const WebSocketMessage&) { return WebSocketTurn{}; });
  start();
  audio(pcm_of(3200, 1));
  server_.wait_for_websocket_message(1);
  commands_.reset();
  EXPECT_EQ(describe(server_.wait_for_websocket_message(2)), "text ");
}

TEST(SonioxReservation, RefusalsMapToTheirClass) {
  struct Case {
    cloud::CloudError refusal;
    SpeechProviderError error;
  } cases[] = {
      {{"network", "connection refused", 0}, SpeechProviderError::network("connection refused")},
      {{"timeout", "timed out", 0}, SpeechProviderError::network("timed out")},
      {{"free_budget_exhausted", "no free minutes", 503},
       SpeechProviderError::account("free_budget_exhausted", "no free minutes")},
      {{"overloaded", "try later", 503}, SpeechProviderError::network("overloaded")},
      {{"http_500", "", 500}, SpeechProviderError::network("http_500")},
      {{"limit_reached", "monthly limit", 402}, SpeechProviderError::account("limit_reached", "monthly limit")},
      {{"http_401", "", 401}, SpeechProviderError::account("http_401", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal.display());
    EXPECT_EQ(reservation_error(c.refusal), c.error);
  }
}

class HostedSonioxSessionTest : public SonioxSessionTest {
 protected:
  HostedReservation reservation() {
    const std::string base = server_.origin();
    settings::EnvLookup env = [base](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "QUORVEL_API_BASE") return base;
      return std::nullopt;
    };
    return HostedReservation{.access_token = "account-token",
                             .idempotency_key = "dictation-3",
                             .slot = slot_,
                             .env = env,
                             .http = nullptr,
                             .finish = [this, env](std::string id) {
                               ++finishes_;
                               spawn_finish_cloud_session(runtime_, "account-token", std::move(id), env);
                             }};
  }
  // Waits for the first request to `path` and returns it with how many such requests came so far.
  std::pair<RecordedRequest, std::size_t> wait_for_path(const std::string& path) {
    for (std::size_t i = 0;; ++i) {
      const RecordedRequest r = server_.wait_for_request(i);
      if (r.path != path) continue;
      std::size_t count = 0;
      for (const auto& seen : server_.requests()) count += seen.path == path ? 1 : 0;
      return {r, count};
    }
  }
  void reserve_as(std::string id) {
    server_.route("POST", "/v1/stt/sessions", [id](const RecordedRequest&) {
      return ScriptedReply::json(200, R"({"session_id":")" + id +
                                          R"(","token":"hosted-token","max_audio_ms":600000,"funding":"plan"})");
    });
    server_.route("POST", "/v1/stt/sessions/" + id + "/finish",
                  [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  }
  std::shared_ptr<orvana::HostedSessionSlot> slot_ = std::make_shared<orvana::HostedSessionSlot>();
  std::shared_ptr<orvana::HostedSessionHold> hold_ = std::make_shared<orvana::HostedSessionHold>(slot_);
  std::atomic<int> finishes_{0};
};

TEST_F(HostedSonioxSessionTest, TheRecordsReleaseFinishesTheSessionItReservedAndUsedOnce) {
  reserve_as("s1");
  script([](const WebSocketMessage& m) -> WebSocketTurn {
    if (!m.text) return {{reply({final_token("hi", 0, 100)})}};
    if (m.data == kFinalize) return {{reply({kFin})}};
    return {};
  });
  start(2, 8000ms, reservation());
  audio(pcm_of(3200, 1));
  auto rx = finish();
  ASSERT_TRUE(rx.recv_blocking());
  EXPECT_EQ(server_.wait_for_request(1).header("Authorization"), "Bearer hosted-token");
  EXPECT_EQ(finishes_.load(), 0);  // the dictation still holds it (its clean-up may use it)

  hold_.reset();
  slot_->release();
  const auto [finished, count] = wait_for_path("/v1/stt/sessions/s1/finish");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(finishes_.load(), 1);
  EXPECT_EQ(finished.method, "POST");
  EXPECT_EQ(finished.header("Authorization"), "Bearer account-token");
  EXPECT_EQ(finished.body, "{}");
}

TEST_F(HostedSonioxSessionTest, ACancelledDictationFinishesItsSessionAndARefusedOneSendsNone) {
  reserve_as("s2");
  start(2, 8000ms, reservation());
  audio(pcm_of(3200, 1));
  wait_for_log(Level::Info, "Cloud session s2 reserved");
  cancel();
  hold_.reset();
  const auto [finished, count] = wait_for_path("/v1/stt/sessions/s2/finish");
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(finishes_.load(), 1);

  finishes_ = 0;
  slot_ = std::make_shared<orvana::HostedSessionSlot>();
  hold_ = std::make_shared<orvana::HostedSessionHold>(slot_);
  server_.route("POST", "/v1/stt/sessions", [](const RecordedRequest&) {
    return ScriptedReply::json(402, R"({"error":"limit_reached","message":"monthly limit"})");
  });
  start(2, 8000ms, reservation());
  auto rx = finish();
  ASSERT_FALSE(rx.recv_blocking());
  hold_.reset();
  EXPECT_EQ(finishes_.load(), 0);
}

TEST_F(HostedSonioxSessionTest, AReservedSessionConnectsWithItsToken) {
  server_.route("POST", "/v1/stt/sessions", [](const RecordedRequest&) {
    return ScriptedReply::json(
        200, R"({"session_id":"s-9","token":"hosted-token","max_audio_ms":600000,"funding":"plan","remaining_ms":1200})");
  });
  script([](const WebSocketMessage& m) -> WebSocketTurn {
    if (!m.text) return {{reply({final_token("hi", 0, 100)}), R"({"tokens":[],"quorvel_notice":"max_duration","max_audio_ms":600000})"}};
    if (m.data == kFinalize) return {{reply({kFin})}};
    return {};
  });
  start(2, 8000ms, reservation());
  audio(pcm_of(3200, 1));
  EXPECT_EQ(events_.wait_for<SonioxLimitReached>().max_audio_ms, 600000u);
  auto rx = finish();
  const CloudFinishReply answer = rx.recv_blocking();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer.value().text, "hi");
  EXPECT_EQ(server_.wait_for_request(0).header("idempotency-key"), "dictation-3");
  EXPECT_EQ(server_.wait_for_request(1).header("Authorization"), "Bearer hosted-token");
  EXPECT_EQ(slot_->session_id(), "s-9");
  EXPECT_TRUE(capture_->contains(Level::Info, "Cloud session s-9 reserved (600000 ms allowed, Some(1200) ms left)"));
}

TEST_F(HostedSonioxSessionTest, ARefusedReservationFailsWithoutConnecting) {
  struct Case {
    int status;
    std::string body;
    PipelineError error;
  } cases[] = {
      {503, R"({"error":"free_budget_exhausted","message":"no free minutes"})",
       PipelineError::account("free_budget_exhausted", "no free minutes")},
      {503, R"({"error":"overloaded","message":"later"})", PipelineError::network("overloaded")},
      {402, R"({"error":"limit_reached","message":"monthly limit"})",
       PipelineError::account("limit_reached", "monthly limit")},
  };
  const Case* current = nullptr;
  server_.route("POST", "/v1/stt/sessions",
                [&](const RecordedRequest&) { return ScriptedReply::json(current->status, current->body); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    current = &c;
    start(2, 8000ms, reservation());
    audio(pcm_of(3200, 1));
    auto rx = finish();
    const CloudFinishReply answer = rx.recv_blocking();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().error, c.error);
  }
  for (const auto& request : server_.requests()) EXPECT_EQ(request.path, "/v1/stt/sessions");
  EXPECT_TRUE(server_.websocket_messages().empty());
}

TEST_F(SonioxSessionTest, TheStartedStreamIsFedThroughItsFeeder) {
  script([](const WebSocketMessage& m) -> WebSocketTurn {
    if (m.data == kFinalize) return {{reply({final_token("fed", 0, 100), kFin})}};
    return {};
  });
  auto feeder = start_soniox_stream(runtime_,
                                    SonioxStreamParams{.client = client_,
                                                       .credential = "key-2",
                                                       .language_hints = {"de"},
                                                       .context_terms = {},
                                                       .hosted = std::nullopt,
                                                       .finalize_timeout = 1000ms,
                                                       .max_reconnects = 2,
                                                       .timings = {}},
                                    events_.sink());
  std::vector<float> tone(1600, 0.25f);  // 100 ms: one 3,200-byte chunk
  feeder.push(tone);
  const CloudFinishReply answer = std::move(feeder).finish();
  ASSERT_TRUE(answer) << answer.error().error.display();
  EXPECT_EQ(answer.value().text, "fed");
  EXPECT_EQ(answer.value().audio_ms, 100u);
  const auto seen = server_.websocket_messages();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].data, soniox_config_message(kSonioxModel, {"de"}, {}));
  EXPECT_EQ(seen[1].data.size(), 3200u);
  EXPECT_EQ(seen[2].data, kFinalize);
}

}  // namespace
}  // namespace quorvel::speech
