#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "speech/soniox_client.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::WebSocketScript;

class SonioxPrewarmTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.websocket_route("/transcribe-websocket", WebSocketScript{}); }
  void TearDown() override { run(discard_warm_soniox_connection(client_)); }

  template <typename T>
  T run(core::Task<T> task) {
    return runtime_.spawn(std::move(task)).wait();
  }
  // Moves the clock one keepalive interval once the loop sleeps, and waits for the loop to sleep
  // again (or end).
  void tick(std::size_t sleepers = 1) {
    clock_->wait_for_waiters(sleepers);
    clock_->advance(15s);
  }
  std::size_t keepalives() const {
    std::size_t n = 0;
    for (const auto& m : server_.websocket_messages()) n += m.data == kKeepaliveMessage;
    return n;
  }
  // Connects a session and tells whether it got the spare (no new connection at the server).
  bool session_took_spare(const std::string& key) {
    const std::size_t before = server_.accepted_connections();
    auto opened = run(connect_soniox(client_, key, true));
    EXPECT_TRUE(opened.socket);
    if (opened.socket) run(opened.socket->close());
    return server_.accepted_connections() == before;
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::Runtime runtime_{core::Runtime::Options{2, 1, clock_}};
  LoopbackServer server_;
  std::shared_ptr<SonioxClient> client_ = new_soniox_client(
      "ws://127.0.0.1:" + std::to_string(server_.port()) + "/transcribe-websocket", SocketOptions{5s, "Quorvel/test", {}},
      clock_);
};

TEST_F(SonioxPrewarmTest, SpareIsKeptAliveEveryIntervalAndClosedAtTheFirstTickPastThreeMinutes) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  auto warm = runtime_.spawn(prewarm_soniox_connection(client_, "k1"));
  for (int i = 1; i <= 11; ++i) {
    tick();
    server_.wait_for_websocket_message(static_cast<std::size_t>(i - 1));
  }
  EXPECT_EQ(keepalives(), 11u) << "one keepalive at each tick from 15 s to 165 s";
  tick();  // 180 s: expired
  warm.wait();
  EXPECT_EQ(keepalives(), 11u);
  EXPECT_TRUE(capture->contains(core::log::Level::Debug, "Soniox connection pre-warmed"));
  EXPECT_TRUE(capture->contains(core::log::Level::Debug, "Soniox warm connection expired"));
  EXPECT_FALSE(session_took_spare("k1")) << "the slot is empty after expiry";
  EXPECT_EQ(server_.requests().at(0).header("Authorization"), "Bearer k1");
}

TEST_F(SonioxPrewarmTest, SessionTakesAFreshSpareOfTheSameKeyOnly) {
  auto warm = runtime_.spawn(prewarm_soniox_connection(client_, "k1"));
  for (int i = 0; i < 8; ++i) tick();  // 120 s old
  clock_->wait_for_waiters(1);
  EXPECT_TRUE(session_took_spare("k1"));
  tick();
  warm.wait();  // the loop ends: the slot is empty

  auto again = runtime_.spawn(prewarm_soniox_connection(client_, "k1"));
  clock_->wait_for_waiters(1);
  EXPECT_FALSE(session_took_spare("k2")) << "a spare opened with another key is dropped";
  EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer k2");
  tick();
  again.wait();
}

TEST_F(SonioxPrewarmTest, PrewarmKeepsAYoungSpareButReplacesAnOldOne) {
  auto first = runtime_.spawn(prewarm_soniox_connection(client_, "k1"));
  for (int i = 0; i < 5; ++i) tick();  // 75 s
  clock_->wait_for_waiters(1);
  run(prewarm_soniox_connection(client_, "k1"));  // returns at once: the spare is young
  EXPECT_EQ(server_.accepted_connections(), 1u);

  for (int i = 0; i < 3; ++i) tick();  // 120 s
  clock_->wait_for_waiters(1);
  auto second = runtime_.spawn(prewarm_soniox_connection(client_, "k1"));
  clock_->wait_for_waiters(2);  // both loops sleep: the new spare is parked
  EXPECT_EQ(server_.accepted_connections(), 2u);
  clock_->advance(15s);
  first.wait();  // its spare was replaced
  clock_->wait_for_waiters(1);
  EXPECT_TRUE(session_took_spare("k1"));
  tick();
  second.wait();
}

TEST_F(SonioxPrewarmTest, FailedPrewarmLeavesTheSlotEmpty) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  run(prewarm_soniox_connection(client_, "bad\nkey"));
  EXPECT_TRUE(capture->contains(
      core::log::Level::Debug,
      "Soniox pre-warm failed: speech provider rejected the API key: API key contains invalid characters"));
  EXPECT_EQ(server_.accepted_connections(), 0u);
  EXPECT_EQ(credential_hash("k1"), credential_hash("k1"));
  EXPECT_NE(credential_hash("k1"), credential_hash("k2"));
}

}  // namespace
}  // namespace quorvel::speech
