// Device sign-in against a loopback cloud service on a manual clock: the start request and its
// failures, the page it opens, the poll intervals and the attempt's lifetime, every way a poll
// ends an attempt, supersession by a newer start or a sign-out, and the sign-out itself.

#include "cloud/device_sign_in.h"

#include <unistd.h>

#include <array>
#include <deque>
#include <functional>
#include <future>
#include <set>

#include "core/json.h"
#include "core/log.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "quorvel/version.h"
#include "settings/settings_store.h"
#include "sign_in_fixture.h"

namespace quorvel::cloud {

namespace {

using namespace std::chrono_literals;
using namespace ::quorvel::cloud::testing;
using core::log::Level;
namespace json = core::json;

constexpr const char* kPage = "https://quorvel.app/activate/?code=WDJB-MJHT";

std::string start_reply(std::string device_code, std::uint64_t interval, std::uint64_t expires_in = 600) {
  return json::Json{{"device_code", std::move(device_code)},
                    {"user_code", "WDJB-MJHT"},
                    {"verification_uri_complete", kPage},
                    {"expires_in", expires_in},
                    {"interval", interval},
                    {"extra", true}}
      .dump();
}
ScriptedReply pending() { return ScriptedReply::json(200, R"({"status":"pending"})"); }
ScriptedReply approved(const std::string& token) {
  return ScriptedReply::json(200, json::Json{{"status", "approved"}, {"access_token", token}}.dump());
}

class DeviceSignInTest : public SignInFixture {
 protected:
  DeviceSignInTest() {
    server_.route("POST", "/v1/device/start", [this](const RecordedRequest&) {
      std::lock_guard lock(script_mutex_);
      return start_;
    });
    server_.route("POST", "/v1/device/token", [this](const RecordedRequest& r) {
      std::lock_guard lock(script_mutex_);
      const std::string code = json::parse(r.body).find("device_code")->as_string();
      auto& queue = polls_[code];
      if (queue.empty()) return pending();
      ScriptedReply next = queue.front();
      queue.pop_front();
      return next;
    });
    server_.route("POST", "/v1/devices/revoke",
                  [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  }

  void answer_start(ScriptedReply reply) {
    std::lock_guard lock(script_mutex_);
    start_ = std::move(reply);
  }
  void answer_start(std::string device_code, std::uint64_t interval, std::uint64_t expires_in = 600) {
    answer_start(ScriptedReply::json(200, start_reply(std::move(device_code), interval, expires_in)));
  }
  // The next polls of the attempt with this device code; once they run out, "pending".
  void answer_polls(const std::string& device_code, std::vector<ScriptedReply> replies) {
    std::lock_guard lock(script_mutex_);
    for (auto& r : replies) polls_[device_code].push_back(std::move(r));
  }

  CloudResult<SignInStarted> start() { return app_.runtime().spawn(sign_in_->start(app_, services())).wait(); }
  void sign_out() { app_.runtime().spawn(sign_in_->sign_out(app_, services())).wait(); }

  // Lets the attempt's wait that ends at `at` run out, then waits for its poll to arrive.
  void poll_at(core::Clock::time_point at) {
    clock_->wait_for_deadline(at);
    const std::size_t before = server_.requests().size();
    clock_->advance(at - clock_->now());
    server_.wait_for_request(before);
  }
  std::vector<std::string> polling_warnings() {
    std::vector<std::string> out;
    for (auto& m : log_->messages(Level::Warn)) {
      if (m.starts_with("Sign-in polling failed: ")) out.push_back(m);
    }
    return out;
  }
  std::size_t polls() { return requests_to("/v1/device/token").size(); }

  std::shared_ptr<DeviceSignIn> sign_in_ = DeviceSignIn::of(app_);
  std::mutex script_mutex_;
  ScriptedReply start_ = ScriptedReply::json(200, start_reply("dc-1", 0));
  std::map<std::string, std::deque<ScriptedReply>> polls_;
};

TEST_F(DeviceSignInTest, ApprovalAfterPendingPollsStoresTheTrimmedTokenAndWarmsOnce) {
  answer_polls("dc-1", {pending(), pending(), approved("  tok-1  ")});
  const auto t0 = clock_->now();
  auto started = start();
  ASSERT_TRUE(started) << started.error().display();
  EXPECT_EQ(started.value().user_code, "WDJB-MJHT");
  EXPECT_EQ(started.value().verification_url, kPage);
  EXPECT_EQ(sign_in_started_json(started.value()).dump(),
            R"({"user_code":"WDJB-MJHT","verification_url":")" + std::string(kPage) + "\"}");
  EXPECT_EQ(opened(), std::vector<std::string>{kPage});

  const RecordedRequest request = requests_to("/v1/device/start").at(0);
  EXPECT_FALSE(request.header("Authorization"));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const std::string install_id = settings::load_settings(app_).install_id;
  EXPECT_EQ(install_id.size(), 36u);
  EXPECT_EQ(request.body, json::Json({{"install_id", install_id},
                                      {"device_name", "Studio"},
                                      {"app_version", std::string(kVersion)}})
                              .dump());

  for (int n = 1; n <= 3; ++n) poll_at(t0 + n * 2s);
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_in"});
  wait_for_ended(1);
  EXPECT_EQ(stored_token(), "tok-1");
  EXPECT_EQ(warm_ups(), 1);
  EXPECT_EQ(polls(), 3u);
  for (const auto& poll : requests_to("/v1/device/token")) {
    EXPECT_EQ(poll.body, R"({"device_code":"dc-1"})");
    EXPECT_FALSE(poll.header("Authorization"));
  }
  EXPECT_TRUE(log_->contains(Level::Info, "Signed in to Quorvel Cloud"));
  // The install id sent is the one kept.
  EXPECT_EQ(settings::load_settings(app_).install_id, install_id);
}

TEST_F(DeviceSignInTest, TheIntervalAskedForIsHeldToTwoToTenSeconds) {
  const struct {
    std::uint64_t asked;
    std::chrono::seconds waited;
  } cases[] = {{0, 2s}, {1, 2s}, {2, 2s}, {7, 7s}, {10, 10s}, {30, 10s}};
  for (const auto& c : cases) {
    const std::string code = "dc-" + std::to_string(c.asked);
    answer_start(code, c.asked);
    answer_polls(code, {pending(), ScriptedReply::json(200, R"({"status":"denied"})")});
    const auto t0 = clock_->now();
    ASSERT_TRUE(start());
    poll_at(t0 + c.waited);
    poll_at(t0 + 2 * c.waited);
    wait_for_ended(static_cast<int>(&c - cases) + 1);
  }
  EXPECT_EQ(events_->wait_for(6), std::vector<std::string>(6, "denied"));
}

TEST_F(DeviceSignInTest, AFailedStartIsTheKindOfItsRequestAndLeavesARunningAttemptPolling) {
  answer_start("dc-running", 2);
  const auto t0 = clock_->now();
  ASSERT_TRUE(start());

  const struct {
    const char* name;
    ScriptedReply reply;
    std::string kind;
  } cases[] = {
      {"rate limited", ScriptedReply::json(429, R"({"error":"rate_limited","message":"slow down"})"), "rate_limited"},
      {"server error", ScriptedReply::text(503, "<html>down</html>", "text/html"), "http_503"},
      {"no interval",
       ScriptedReply::json(200, R"({"device_code":"d","user_code":"u","verification_uri_complete":")" +
                                    std::string(kPage) + R"(","expires_in":600})"),
       "invalid_response"},
      {"negative expiry",
       ScriptedReply::json(200, R"({"device_code":"d","user_code":"u","verification_uri_complete":")" +
                                    std::string(kPage) + R"(","expires_in":-1,"interval":5})"),
       "invalid_response"},
      {"page on another site",
       ScriptedReply::json(200, R"({"device_code":"d","user_code":"u","verification_uri_complete":)"
                                R"("https://quorvel.app.example/activate","expires_in":600,"interval":5})"),
       "invalid_response"},
      {"page over plain http",
       ScriptedReply::json(200, R"({"device_code":"d","user_code":"u","verification_uri_complete":)"
                                R"("http://quorvel.app/activate","expires_in":600,"interval":5})"),
       "invalid_response"},
      {"a local file",
       ScriptedReply::json(200, R"({"device_code":"d","user_code":"u","verification_uri_complete":)"
                                R"("file:///etc/passwd","expires_in":600,"interval":5})"),
       "invalid_response"},
  };
  for (const auto& c : cases) {
    answer_start(c.reply);
    auto started = start();
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().kind, c.kind) << c.name;
  }
  EXPECT_EQ(opened(), std::vector<std::string>{kPage});

  // The first attempt was never superseded by the failed starts.
  answer_polls("dc-running", {approved("tok")});
  poll_at(t0 + 2s);
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_in"});
  wait_for_ended(1);
  EXPECT_EQ(stored_token(), "tok");
}

TEST_F(DeviceSignInTest, EachFinalPollEndsTheAttemptWithItsReason) {
  const struct {
    const char* name;
    ScriptedReply reply;
    std::string event;
    bool keychain_refuses = false;
  } cases[] = {
      {"expired", ScriptedReply::json(200, R"({"status":"expired"})"), "expired"},
      {"server error", ScriptedReply::text(500, "<html>oops</html>", "text/html"), "http_500"},
      {"service code", ScriptedReply::json(403, R"({"error":"device_limit"})"), "device_limit"},
      {"unreadable", ScriptedReply::json(200, R"({"status":"pending"} trailing)"), "invalid_response"},
      {"approved without a token", ScriptedReply::json(200, R"({"status":"approved"})"), "missing_token"},
      {"approved with a blank token", approved("   "), "missing_token"},
      {"keychain refuses", approved("tok"), "store_failed", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string code = "dc-final-" + std::to_string(n);
    answer_start(code, 3);
    answer_polls(code, {c.reply});
    keychain_->fail_writes(c.keychain_refuses ? std::optional<int>(5) : std::nullopt);
    const auto t0 = clock_->now();
    ASSERT_TRUE(start()) << c.name;
    poll_at(t0 + 3s);
    EXPECT_EQ(events_->wait_for(n + 1).back(), c.event) << c.name;
    wait_for_ended(++n);
    EXPECT_FALSE(stored_token()) << c.name;
  }
  EXPECT_EQ(warm_ups(), 0);
  EXPECT_EQ(clock_->waiters(), 0u);
  const auto warnings = polling_warnings();  // the three failed polls
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0], "Sign-in polling failed: http_500 (500): ");
}

TEST_F(DeviceSignInTest, LostConnectionsAreWarnedAboutAndPollingGoesOn) {
  answer_start("dc-1", 2);
  const auto t0 = clock_->now();
  ASSERT_TRUE(start());
  clock_->wait_for_deadline(t0 + 2s);
  set_env("QUORVEL_API_BASE", "http://127.0.0.1:" + std::to_string(net::testing::closed_port()));
  clock_->advance(2s);
  clock_->wait_for_deadline(t0 + 4s);  // the failed poll led to the next wait
  const auto warnings = polling_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("Sign-in polling failed: network (0): ")) << warnings[0];
  EXPECT_EQ(account_events_so_far(), std::vector<std::string>{});

  set_env("QUORVEL_API_BASE", server_.origin());
  answer_polls("dc-1", {approved("tok")});
  poll_at(t0 + 4s);
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_in"});
  wait_for_ended(1);
}

TEST_F(DeviceSignInTest, TheAttemptEndsSilentlyAtItsDeadlineOfAtMostHalfAnHour) {
  answer_start("dc-now", 5, 0);
  ASSERT_TRUE(start());
  wait_for_ended(1);
  EXPECT_EQ(polls(), 0u);

  // Two hours asked: past the half hour no new wait begins, the poll in flight is the last.
  answer_start("dc-long", 10, 7200);
  const auto t0 = clock_->now();
  ASSERT_TRUE(start());
  poll_at(t0 + 10s);
  clock_->wait_for_deadline(t0 + 20s);
  clock_->advance(1795s - 10s);  // now t0 + 1795 s: one more wait, to t0 + 1805 s
  clock_->wait_for_deadline(t0 + 1805s);
  clock_->advance(10s);
  wait_for_ended(2);
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(clock_->waiters(), 0u);
  EXPECT_EQ(account_events_so_far(), std::vector<std::string>{});
}

TEST_F(DeviceSignInTest, ANewerStartSupersedesAndTheOlderAttemptsLateApprovalIsDropped) {
  answer_start("dc-old", 2);
  const auto t0 = clock_->now();
  ASSERT_TRUE(start());
  clock_->wait_for_deadline(t0 + 2s);  // the old attempt waits for its first poll
  answer_start("dc-new", 2);
  ASSERT_TRUE(start());
  answer_polls("dc-old", {approved("late")});
  clock_->wait_for_deadline(t0 + 2s, 2);
  clock_->advance(2s);
  wait_for_ended(1);  // the old attempt, without polling again
  clock_->wait_for_deadline(t0 + 4s);
  EXPECT_EQ(clock_->waiters(), 1u);
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(account_events_so_far(), std::vector<std::string>{});

  answer_polls("dc-new", {approved("fresh")});
  poll_at(t0 + 4s);
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_in"});
  EXPECT_EQ(stored_token(), "fresh");
  std::multiset<std::string> codes;
  for (const auto& r : requests_to("/v1/device/token")) codes.insert(json::parse(r.body).find("device_code")->as_string());
  EXPECT_EQ(codes, (std::multiset<std::string>{"dc-new", "dc-new"}));
}

TEST_F(DeviceSignInTest, StoppedAttemptsPollNoMoreDropAnAnswerInFlightAndKeepTheStoredToken) {
  ASSERT_EQ(keychain_->write("Quorvel/account", "kept-token"), 0);
  answer_start("dc-waiting", 2);
  const auto t0 = clock_->now();
  ASSERT_TRUE(start());
  clock_->wait_for_deadline(t0 + 2s);
  sign_in_->stop_attempts();  // while it waits for its next poll
  answer_polls("dc-waiting", {approved("late")});
  clock_->advance(2s);
  wait_for_ended(1);
  EXPECT_EQ(polls(), 0u);

  std::promise<void> polled;
  std::promise<void> release;
  std::shared_future<void> answer = release.get_future().share();
  server_.route("POST", "/v1/device/token", [&polled, answer](const RecordedRequest&) {
    polled.set_value();
    answer.wait();
    return approved("late");
  });
  answer_start("dc-in-flight", 2);
  const auto t1 = clock_->now();
  ASSERT_TRUE(start());
  clock_->wait_for_deadline(t1 + 2s);
  clock_->advance(2s);
  polled.get_future().wait();
  sign_in_->stop_attempts();  // while its poll is out
  release.set_value();
  wait_for_ended(2);

  EXPECT_EQ(stored_token(), "kept-token");
  EXPECT_EQ(account_events_so_far(), std::vector<std::string>{});
  EXPECT_EQ(warm_ups(), 0);
}

TEST_F(DeviceSignInTest, TheSignInIsSentOnlyOverHttpsOrToThisMachine) {
  for (const char* base : {"http://192.0.2.7", "http://quorvel.app.example:8080", "http://localhost.example.org",
                           "ftp://127.0.0.1", "api.quorvel.app"}) {
    set_env("QUORVEL_API_BASE", base);
    auto started = start();
    ASSERT_FALSE(started) << base;
    EXPECT_EQ(started.error().kind, "insecure_api_base") << base;
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(log_->contains(Level::Warn, "Sign-in refused: the cloud API base http://192.0.2.7 is neither HTTPS "
                                          "nor a loopback address"));

  set_env("QUORVEL_API_BASE", server_.origin());  // http to this machine: a local service
  EXPECT_TRUE(start());
}

TEST_F(DeviceSignInTest, SignOutRevokesAndDeletesTheTokenAndAnApprovalInFlightCannotUndoIt) {
  ASSERT_EQ(keychain_->write("Quorvel/account", "old-token"), 0);
  answer_start("dc-1", 2);
  const auto t0 = clock_->now();
  ASSERT_TRUE(start());
  answer_polls("dc-1", {approved("late")});
  clock_->wait_for_deadline(t0 + 2s);

  sign_out();
  const auto revokes = requests_to("/v1/devices/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Authorization"), "Bearer old-token");
  EXPECT_EQ(revokes[0].body, "{}");
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_out"});

  clock_->advance(2s);  // the poll it was waiting for never goes out: its approval cannot come
  wait_for_ended(1);
  EXPECT_EQ(polls(), 0u);
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(account_events_so_far(), std::vector<std::string>{"signed_out"});
  EXPECT_EQ(warm_ups(), 0);
}

TEST_F(DeviceSignInTest, SignOutWithoutATokenSendsNothingAndAFailedRevokeStillSignsOut) {
  sign_out();
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(events_->wait_for(1), std::vector<std::string>{"signed_out"});

  ASSERT_EQ(keychain_->write("Quorvel/account", "tok"), 0);
  set_env("QUORVEL_API_BASE", "http://127.0.0.1:" + std::to_string(net::testing::closed_port()));
  sign_out();
  EXPECT_FALSE(stored_token());
  EXPECT_EQ(events_->wait_for(2), (std::vector<std::string>{"signed_out", "signed_out"}));
}

TEST(DeviceName, ComputerNameThenTheHostNameThenAFixedName) {
  std::array<char, 256> host{};
  ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
  const struct {
    std::optional<std::string> variable;
    std::string name;
  } cases[] = {
      {"Studio PC", "Studio PC"},
      {"  spaced  ", "  spaced  "},
      {"", ""},
      {std::nullopt, host.data()},
      {std::string("bad\xff"), host.data()},
  };
  for (const auto& c : cases) {
    const settings::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "COMPUTERNAME") return c.variable;
      return std::nullopt;
    };
    EXPECT_EQ(device_name(env), c.name) << c.variable.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quorvel::cloud
