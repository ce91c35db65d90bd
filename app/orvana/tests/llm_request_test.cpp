// One clean-up request against a loopback provider: credentials, bodies, status mapping,
// redaction, transport failures, time-out, cancellation, the warn line and the warm-up.

#include "core/json_value.h"
#include "core/runtime.h"
#include "orvana/text/llm/llm_request.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "core/log_capture.h"
#include "orvana/text/llm/llm_auth.h"
#include "orvana/text/llm/llm_warmup.h"
#include "orvana/text/llm/redact_api_keys.h"
#include "quorvel/version.h"
#include "support/fake_llm_server.h"

namespace quorvel::orvana::text::llm {

void PrintTo(const LlmError& e, std::ostream* out) { *out << e.debug_text(); }

namespace {

using namespace std::chrono_literals;
using core::log::Level;
using net::testing::closed_port;
using testing::FakeLlmServer;
using testing::RecordedRequest;
using testing::ScriptedReply;

std::set<std::string> member_names(const nlohmann::json& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

class LlmRequestTest : public ::testing::Test {
 protected:
  LlmAnswer send(const LlmConfig& config, const std::string& user = "user message", std::uint32_t max_tokens = 256) {
    return testing::run_to_end(runtime_, request_llm_cleanup(config, "system prompt", user, max_tokens, rates_));
  }

  std::vector<std::string> llm_debug_lines() const {
    std::vector<std::string> out;
    for (const auto& record : capture_->records()) {
      if (record.level == Level::Debug && record.target == "quorvel_lib::orvana::text::llm") out.push_back(record.message);
    }
    return out;
  }

  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  FakeLlmServer llm_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  RateLimitMemory rates_{clock_};
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(LlmRequestTest, CredentialsFollowTheDialect) {
  struct Case {
    const char* name;
    LlmConfig config;
    std::optional<std::string> authorization;
    std::optional<std::string> api_key;
    std::optional<std::string> version;
  } cases[] = {
      {"openai with key", llm_.openai_config("custom", "m", "k"), "Bearer k", std::nullopt, std::nullopt},
      {"openai without key", llm_.openai_config("custom", "m", ""), std::nullopt, std::nullopt, std::nullopt},
      {"anthropic with key", llm_.anthropic_config("k"), std::nullopt, "k", "2023-06-01"},
      {"anthropic without key", llm_.anthropic_config(""), std::nullopt, "", "2023-06-01"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Anthropic's preflight needs a key unless the provider is custom.
    LlmConfig config = c.config;
    if (config.api_style == LlmApiStyle::Anthropic) config.provider_id = "custom";
    LlmAnswer answer = send(config);
    ASSERT_TRUE(answer) << answer.error().debug_text();
    const RecordedRequest seen = llm_.server().wait_for_request(i);
    EXPECT_EQ(seen.header("Authorization"), c.authorization);
    EXPECT_EQ(seen.header("x-api-key"), c.api_key);
    EXPECT_EQ(seen.header("anthropic-version"), c.version);
    EXPECT_EQ(seen.header("User-Agent"), std::string("Quorvel/") + kVersion);
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
  }
}

TEST_F(LlmRequestTest, UnsendableCredentialsFailBeforeAnyByteLeaves) {
  LlmConfig line_break = llm_.openai_config("groq", "m", "gsk-secret\nInjected: 1");
  LlmConfig anthropic_break = llm_.anthropic_config("sk-ant\r\nx");
  LlmConfig remote_plain = llm_.openai_config("custom", "m", "local-secret-key");
  remote_plain.base_url = "http://192.0.2.1:9/v1";
  for (const LlmConfig& config : {line_break, anthropic_break, remote_plain}) {
    LlmAnswer answer = send(config);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().variant(), LlmError::Variant::Network) << answer.error().debug_text();
    EXPECT_EQ(answer.error().text().find("secret"), std::string::npos) << answer.error().text();
  }
  EXPECT_EQ(llm_.server().accepted_connections(), 0u);
  for (const auto& record : capture_->records()) EXPECT_EQ(record.message.find("secret"), std::string::npos);
}

TEST_F(LlmRequestTest, BodiesCarryExactlyTheDialectsMembers) {
  const std::string transcript(100, 'a');
  struct Case {
    const char* name;
    LlmConfig config;
    std::set<std::string> members;
    std::optional<std::string> reasoning;
    std::uint32_t max_tokens;
  };
  LlmConfig openai = llm_.openai_config("openai", "gpt-5");
  openai.supports_temperature = false;
  LlmConfig dashscope = llm_.openai_config("dashscope", "qwen-plus");
  LlmConfig anthropic = llm_.anthropic_config();
  anthropic.supports_temperature = true;
  anthropic.reasoning_effort = "low";
  LlmConfig groq = llm_.openai_config("groq", "qwen/qwen3.8-27b");
  groq.reasoning_effort = "none";
  LlmConfig custom = llm_.openai_config("custom", "GPT-OSS-120B", "");
  custom.reasoning_effort = "low";
  const std::set<std::string> openai_members{"model", "messages", "stream", "max_tokens"};
  auto with = [](std::set<std::string> base, std::initializer_list<const char*> more) {
    for (const char* m : more) base.insert(m);
    return base;
  };
  const Case cases[] = {
      {"openai", openai, openai_members, std::nullopt, 256},
      {"dashscope", dashscope, with(openai_members, {"temperature", "enable_thinking"}), std::nullopt, 256},
      // The reasoning effort is never sent in this dialect, but it still enlarges the budget.
      {"anthropic", anthropic, {"model", "max_tokens", "system", "messages", "thinking"}, std::nullopt, 640},
      {"groq qwen3", groq, with(openai_members, {"temperature", "reasoning_effort"}), "none", 640},
      {"custom gpt-oss", custom, with(openai_members, {"temperature", "reasoning_effort"}), "low", 640},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::uint32_t max_tokens = cleanup_max_tokens(transcript, c.config.reasoning_effort.has_value());
    ASSERT_TRUE(send(c.config, transcript, max_tokens));
    const nlohmann::json body = testing::body_of(llm_.server().wait_for_request(i));
    EXPECT_EQ(member_names(body), c.members) << body.dump();
    EXPECT_EQ(body["model"], c.config.model);
    EXPECT_EQ(body["max_tokens"], c.max_tokens);
    if (c.reasoning) {
      EXPECT_EQ(body["reasoning_effort"], *c.reasoning);
    }
    if (body.contains("temperature")) {
      EXPECT_TRUE(body["temperature"].is_number_integer() && body["temperature"] == 0);
    }
    if (body.contains("enable_thinking")) {
      EXPECT_EQ(body["enable_thinking"], false);
    }
    if (c.config.api_style == LlmApiStyle::Anthropic) {
      EXPECT_EQ(body["thinking"], (nlohmann::json{{"type", "disabled"}}));
      EXPECT_EQ(body["system"], "system prompt");
      EXPECT_EQ(body["messages"], (nlohmann::json::array({{{"role", "user"}, {"content", transcript}}})));
    } else {
      EXPECT_EQ(body["stream"], false);
      EXPECT_EQ(body["messages"], (nlohmann::json::array({{{"role", "system"}, {"content", "system prompt"}},
                                                          {{"role", "user"}, {"content", transcript}}})));
    }
  }
  const auto requests = llm_.server().requests();
  EXPECT_EQ(requests[0].target, "/v1/chat/completions") << "a base ending in / gets one slash";
  EXPECT_EQ(requests[2].target, "/anthropic/v1/messages");
}

TEST(CleanupMaxTokens, ScalesWithTheTranscriptWithinTheBounds) {
  struct Case {
    std::string text;
    bool reasoning;
    std::uint32_t tokens;
  } cases[] = {
      {"", false, 256},
      {std::string(100, 'a'), false, 256},
      {std::string(100, 'a'), true, 640},
      {std::string(129, 'a'), false, 258},
      {std::string(3000, 'a'), false, 6000},
      {std::string(4000, 'a'), false, 8000},
      {std::string(20000, 'a'), true, 8384},
      {[] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xc3\xa9";
         return s;
       }(),
       false, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanup_max_tokens(c.text, c.reasoning), c.tokens) << c.text.size();
}

TEST_F(LlmRequestTest, StatusesMapToErrorsWithTheRedactedBody) {
  struct Case {
    int status;
    LlmError error;
    bool cools_down;
  } cases[] = {
      {401, LlmError::unauthorized("denied"), false},
      {403, LlmError::unauthorized("denied"), false},
      {402, LlmError::quota("denied"), true},
      {429, LlmError::quota("denied"), true},
      {408, LlmError::network("408 Request Timeout: denied"), false},
      {503, LlmError::network("503 Service Unavailable: denied"), false},
      {599, LlmError::network("599 <unknown status code>: denied"), false},
      {404, LlmError::provider("404 Not Found: denied"), false},
      {400, LlmError::provider("400 Bad Request: denied"), false},
      {499, LlmError::provider("499 <unknown status code>: denied"), false},
  };
  llm_.reply_with([](const RecordedRequest& r) {
    return ScriptedReply::text(std::stoi(testing::body_of(r)["model"].get<std::string>()), "denied");
  });
  for (const Case& c : cases) {
    const std::string model = std::to_string(c.status);
    LlmAnswer answer = send(llm_.openai_config("cerebras", model));
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error(), c.error) << c.status;
    EXPECT_EQ(rates_.is_rate_limited(rate_key("cerebras", model)), c.cools_down) << c.status;
  }
}

TEST(RedactApiKeys, HidesKeysAndCutsTheText) {
  const std::string key_across_cut = std::string(295, '.') + "sk-abcdefghijklmnop";
  struct Case {
    std::string text;
    std::string known_key;
    std::string redacted;
  } cases[] = {
      {"invalid key sk-abcdefghijklmnop given", "", "invalid key [redacted] given"},
      {"gsk_ABCDEFGHIJKL csk-1234567890ab key-abcdefghijkl", "", "[redacted] [redacted] [redacted]"},
      {"sk-short is fine", "", "sk-short is fine"},
      {"echo: local-key-1 rejected", "local-key-1", "echo: [redacted] rejected"},
      {"twice ab12 and ab12", "ab12", "twice [redacted] and [redacted]"},
      {std::string(400, 'x'), "", std::string(300, 'x')},
      {key_across_cut, "", std::string(295, '.') + "[reda"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_api_keys(c.text, c.known_key), c.redacted) << c.text;

  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xe9\x94\xae";  // 3-byte characters
  EXPECT_EQ(redact_api_keys(wide).size(), 900u) << "300 characters, not 300 bytes";
}

TEST_F(LlmRequestTest, ReplyBodiesAreRedactedWithTheConfiguredKey) {
  llm_.reply_with([](const RecordedRequest&) {
    return ScriptedReply::text(401, "bad key my-local-token, also sk-abcdefghijklmnop " + std::string(400, '!'));
  });
  LlmAnswer answer = send(llm_.openai_config("custom", "m", "my-local-token"));
  ASSERT_FALSE(answer);
  const std::string& text = answer.error().text();
  EXPECT_EQ(text.rfind("bad key [redacted], also [redacted] !!!", 0), 0u) << text;
  EXPECT_EQ(text.size(), 300u);
  for (const auto& record : capture_->records()) EXPECT_EQ(record.message.find("my-local-token"), std::string::npos);
}

TEST_F(LlmRequestTest, TransportFailuresNeverShowTheUrl) {
  LlmConfig refused = llm_.openai_config("custom", "m", "");
  refused.base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1?secret=XYZ";
  LlmConfig malformed = refused;
  malformed.base_url = "http://127.0.0.1:99999/v1?secret=XYZ";
  for (const LlmConfig& config : {refused, malformed}) {
    LlmAnswer answer = send(config);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().variant(), LlmError::Variant::Network) << answer.error().debug_text();
    EXPECT_EQ(answer.error().text().find("XYZ"), std::string::npos) << answer.error().text();
    EXPECT_EQ(answer.error().text().find("/v1"), std::string::npos) << answer.error().text();
  }
}

TEST_F(LlmRequestTest, ASilentProviderTimesOut) {
  llm_.reply_with([](const RecordedRequest&) {
    ScriptedReply reply;
    reply.never_answer = true;
    return reply;
  });
  LlmConfig config = llm_.openai_config("custom", "m", "");
  config.timeout = 300ms;
  LlmAnswer answer = send(config);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), LlmError::timeout());
}

// A listener that accepts one connection and reports when the peer closes it.
class RawListener {
 public:
  RawListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RawListener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // Accepts the connection and reads until the request's head and body have arrived.
  void accept_request() {
    peer_ = ::accept(fd_, nullptr, nullptr);
    timeval limit{10, 0};
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string seen;
    char buffer[4096];
    while (seen.find("\"max_tokens\"") == std::string::npos) {
      const ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // True when the peer closed the connection (not when the 10 s receive limit ran out).
  bool peer_closed() {
    char byte;
    return ::recv(peer_, &byte, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(LlmRequestTest, DroppingTheTaskClosesTheConnection) {
  RawListener listener;
  LlmConfig config = llm_.openai_config("custom", "m", "");
  config.base_url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/v1";
  config.timeout = 30s;
  auto wrapped = [](LlmConfig c, RateLimitMemory& rates) -> core::Task<std::optional<LlmAnswer>> {
    auto pending = request_llm_cleanup(std::move(c), "s", "u", 256, rates);
    LlmAnswer answer = co_await std::move(pending);
    co_return answer;
  };
  auto handle = runtime_.spawn(wrapped(config, rates_));
  listener.accept_request();
  const auto aborted_at = std::chrono::steady_clock::now();
  handle.abort();
  EXPECT_TRUE(listener.peer_closed());
  EXPECT_LT(std::chrono::steady_clock::now() - aborted_at, 5s);
  EXPECT_THROW(handle.wait(), core::JoinError);
}

TEST_F(LlmRequestTest, WarnLineShowsStatusBodyAndPrintableRetryAfter) {
  struct Case {
    std::string retry_after;
    const char* shown;
  } cases[] = {{"5", "5"}, {"\x80", "-"}, {"", "-"}};
  for (const Case& c : cases) {
    capture_->clear();
    llm_.reply_with([&c](const RecordedRequest&) {
      ScriptedReply reply = ScriptedReply::text(429, "slow down");
      if (!c.retry_after.empty()) reply.header("Retry-After", c.retry_after);
      return reply;
    });
    ASSERT_FALSE(send(llm_.openai_config("groq", "m")));
    EXPECT_EQ(capture_->messages(Level::Warn),
              std::vector<std::string>{std::string("LLM groq (m) returned 429 Too Many Requests: slow down (retry-after: ") +
                                       c.shown + ")"});
  }
}

TEST_F(LlmRequestTest, ASuccessGivesTheTextAndFeedsTheRateMemory) {
  llm_.reply_with([](const RecordedRequest&) {
    return ScriptedReply::json(200, testing::openai_answer("Cleaned text.")).header("x-ratelimit-remaining-tokens", "4200");
  });
  LlmAnswer answer = send(llm_.openai_config("groq", "m"));
  ASSERT_TRUE(answer) << answer.error().debug_text();
  EXPECT_EQ(answer.value(), "Cleaned text.");
  EXPECT_TRUE(capture_->contains(Level::Debug, "LLM usage: prompt=3 completion=2 tokens"));
  auto state = rates_.state(rate_key("groq", "m"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->remaining_tokens, 4200u);
  EXPECT_EQ(state->last_total_tokens, 5u);

  llm_.reply_with([](const RecordedRequest&) { return ScriptedReply::json(200, R"({"choices":[]})"); });
  answer = send(llm_.openai_config("groq", "other"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), LlmError::provider("no choices in response"));
  EXPECT_FALSE(rates_.state(rate_key("groq", "other"))) << "a decoding error leaves the memory alone";

  llm_.reply_with([](const RecordedRequest&) { return ScriptedReply::json(200, testing::anthropic_answer("Hi")); });
  LlmConfig anthropic = llm_.anthropic_config();
  answer = send(anthropic);
  ASSERT_TRUE(answer) << answer.error().debug_text();
  EXPECT_EQ(answer.value(), "Hi");
}

TEST_F(LlmRequestTest, PreflightSendsNothing) {
  struct Case {
    LlmConfig config;
    LlmError error;
  } cases[] = {
      {llm_.openai_config("groq", "m", ""), LlmError::missing_api_key()},
      {llm_.anthropic_config(""), LlmError::missing_api_key()},
      {llm_.openai_config("custom", " \t", ""), LlmError::not_configured("no model selected")},
      {llm_.openai_config("groq", "", "k"), LlmError::not_configured("no model selected")},
  };
  for (const Case& c : cases) {
    LlmAnswer answer = send(c.config);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(llm_.server().accepted_connections(), 0u);
}

TEST_F(LlmRequestTest, WarmUpLogsAnyReplyAsWarm) {
  llm_.reply_with([](const RecordedRequest&) { return ScriptedReply::text(401, "no"); });
  auto warm = [](LlmConfig c) -> core::Task<int> {
    auto pending = warm_llm_connection(std::move(c), 2s);
    co_await std::move(pending);
    co_return 0;
  };
  runtime_.spawn(warm(llm_.openai_config("cerebras", "m", "csk-k"))).wait();
  const RecordedRequest seen = llm_.server().wait_for_request(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/v1/models");
  EXPECT_EQ(seen.header("Authorization"), "Bearer csk-k");
  auto debug = llm_debug_lines();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].rfind("LLM connection warm (cerebras): 401 Unauthorized in ", 0), 0u) << debug[0];

  capture_->clear();
  LlmConfig closed = llm_.openai_config("custom", "m", "");
  closed.base_url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  runtime_.spawn(warm(closed)).wait();
  debug = llm_debug_lines();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].rfind("LLM warm-up failed (custom): ", 0), 0u) << debug[0];
}

}  // namespace
}  // namespace quorvel::orvana::text::llm
