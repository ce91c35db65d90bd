// The account report: no request without a token, the strict reading of the reply, the result
// written with exactly its named members in order, and what each failure does to the token.

#include "cloud/account_status.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "core/json.h"
#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "platform/keychain/in_memory_keychain.h"

namespace quorvel::cloud {
namespace {

using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
namespace json = core::json;

// A whole report, with members the records do not name at three levels.
constexpr const char* kReport = R"({
  "beta": true,
  "email": "ada@example.org",
  "plan": "pro",
  "trial": {"status": "granted", "granted_ms": 900000, "used_ms": 1, "remaining_ms": 899999, "release_at": 17},
  "pro": {"interval": "month", "status": "active", "cancel_at_period_end": true, "period_start": 1,
          "resets_at": 18446744073709551615, "granted_ms": 18000000, "used_ms": 0, "remaining_ms": 18000000,
          "seats": 3},
  "hosted": {"available": false, "reason": "pro_quota_exhausted"},
  "devices": {"max": 4294967295, "used": 1, "list": [{"id": "a", "current": true, "os": "linux"},
                                                     {"id": "b", "name": "Studio", "current": false}]},
  "limits": {"max_dictation_seconds": 600},
  "payments_enabled": true
})";

constexpr const char* kWritten =
    R"({"email":"ada@example.org","plan":"pro",)"
    R"("trial":{"status":"granted","granted_ms":900000,"used_ms":1,"remaining_ms":899999,"release_at":17},)"
    R"("pro":{"interval":"month","status":"active","cancel_at_period_end":true,"period_start":1,)"
    R"("resets_at":18446744073709551615,"granted_ms":18000000,"used_ms":0,"remaining_ms":18000000},)"
    R"("hosted":{"available":false,"reason":"pro_quota_exhausted"},)"
    R"("devices":{"max":4294967295,"used":1,"list":[{"id":"a","name":null,"current":true},)"
    R"({"id":"b","name":"Studio","current":false}]},)"
    R"("limits":{"max_dictation_seconds":600},"payments_enabled":true})";

// The report with one member replaced (a JSON text) or, for an empty text, removed; `path` is
// a member name or "outer/inner".
std::string report_with(const std::string& path, const std::string& value) {
  json::Json report = json::Json::parse(kReport);
  json::Json* at = &report;
  std::string name = path;
  if (auto slash = path.find('/'); slash != std::string::npos) {
    at = &report[path.substr(0, slash)];
    name = path.substr(slash + 1);
  }
  if (value.empty()) at->erase(name);
  else (*at)[name] = json::Json::parse(value);
  return report.dump();
}

class AccountStatusTest : public ::testing::Test {
 protected:
  AccountStatusTest() {
    server_.route("GET", "/v1/me", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      return reply_;
    });
  }
  void answer(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  CloudResult<std::optional<AccountStatus>> fetch() {
    settings::EnvLookup env = [origin = server_.origin()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "QUORVEL_API_BASE") return origin;
      return std::nullopt;
    };
    return runtime_.spawn(fetch_account_status(keychain_, env)).wait();
  }
  std::optional<std::string> token() {
    const auto items = keychain_->items();
    const auto it = items.find("Quorvel/account");
    return it == items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  LoopbackServer server_;
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  std::mutex mutex_;
  ScriptedReply reply_ = ScriptedReply::json(200, kReport);
};

TEST_F(AccountStatusTest, WithoutAUsableTokenNothingIsAskedAndNobodyIsSignedIn) {
  auto none = fetch();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  ASSERT_EQ(keychain_->write("Quorvel/account", ""), 0);
  EXPECT_FALSE(fetch().value());
  ASSERT_EQ(keychain_->write("Quorvel/account", "tok"), 0);
  keychain_->fail_reads(5);
  EXPECT_FALSE(fetch().value());
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(runtime_.spawn(fetch_account_status(nullptr, settings::process_environment())).wait().value());
}

TEST_F(AccountStatusTest, AReportIsReadWithTheTokenAndWrittenWithItsNamedMembersInOrder) {
  ASSERT_EQ(keychain_->write("Quorvel/account", "tok-1"), 0);
  auto status = fetch();
  ASSERT_TRUE(status) << status.error().display();
  ASSERT_TRUE(status.value());
  EXPECT_EQ(json::write(account_status_json(*status.value())), kWritten);
  const RecordedRequest request = server_.wait_for_request(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-1");

  const struct {
    const char* name;
    std::string body;
    std::string pro;  // the written `pro`
  } absent_pro[] = {{"pro null", report_with("pro", "null"), "null"}, {"no pro", report_with("pro", ""), "null"}};
  for (const auto& c : absent_pro) {
    answer(ScriptedReply::json(200, c.body));
    auto read = fetch();
    ASSERT_TRUE(read && read.value()) << c.name;
    EXPECT_EQ(account_status_json(*read.value())["pro"].dump(), c.pro) << c.name;
  }
  answer(ScriptedReply::json(200, report_with("trial/release_at", "")));
  EXPECT_EQ(account_status_json(*fetch().value())["trial"]["release_at"], nullptr);
  answer(ScriptedReply::json(200, report_with("hosted/reason", "null")));
  EXPECT_EQ(account_status_json(*fetch().value())["hosted"]["reason"], nullptr);
}

TEST_F(AccountStatusTest, RepliesThatBreakTheRecordsFailAsInvalidResponse) {
  ASSERT_EQ(keychain_->write("Quorvel/account", "tok"), 0);
  const std::string twice = std::string(kReport).replace(1, 0, R"("email": "eve@example.org",)");
  const std::string cases[] = {
      report_with("limits", ""),
      report_with("devices/max", "-1"),
      report_with("devices/max", "4294967296"),
      report_with("trial/used_ms", "1.5"),
      report_with("trial/used_ms", "\"3\""),
      report_with("payments_enabled", "1"),
      report_with("devices/list", R"([{"name": "no id", "current": true}])"),
      report_with("limits", R"({"max_dictation_seconds": 1e3})"),
      twice,
      std::string(kReport) + " {}",
      "",
  };
  for (const std::string& body : cases) {
    answer(ScriptedReply::json(200, body));
    auto read = fetch();
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().kind, "invalid_response") << body;
  }
  EXPECT_EQ(token(), "tok");
}

TEST_F(AccountStatusTest, AnUnauthorizedReplySignsOutOtherFailuresKeepTheToken) {
  ASSERT_EQ(keychain_->write("Quorvel/account", "tok"), 0);
  const struct {
    ScriptedReply reply;
    std::string kind;
  } kept[] = {
      {ScriptedReply::json(403, R"({"error":"forbidden","message":"no"})"), "forbidden"},
      {ScriptedReply::text(500, "<html>oops</html>", "text/html"), "http_500"},
  };
  for (const auto& c : kept) {
    answer(c.reply);
    auto read = fetch();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_EQ(token(), "tok");
  }

  answer(ScriptedReply::text(401, "whatever"));
  auto read = fetch();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read.value());
  EXPECT_FALSE(token());
  const std::size_t asked = server_.requests().size();
  EXPECT_FALSE(fetch().value());
  EXPECT_EQ(server_.requests().size(), asked);
}

}  // namespace
}  // namespace quorvel::cloud
