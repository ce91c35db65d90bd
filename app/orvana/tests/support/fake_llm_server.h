#pragma once

// A loopback provider for clean-up tests: OpenAI-compatible chat completions under /v1 and
// Anthropic messages under /anthropic/v1, with replies chosen per request, and a runtime to run
// the clean-up tasks on.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/runtime.h"
#include "net/testing/loopback_server.h"
#include "orvana/text/llm/llm_config.h"

namespace quorvel::orvana::text::testing {

using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

inline std::string openai_answer(const std::string& text) {
  return nlohmann::json{{"choices", {{{"message", {{"content", text}}}, {"finish_reason", "stop"}}}},
                        {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}}}}
      .dump();
}

inline std::string anthropic_answer(const std::string& text) {
  return nlohmann::json{{"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"}}.dump();
}

// The body of a recorded request as JSON.
inline nlohmann::json body_of(const RecordedRequest& request) { return nlohmann::json::parse(request.body); }

class FakeLlmServer {
 public:
  using Reply = std::function<ScriptedReply(const RecordedRequest&)>;

  FakeLlmServer() {
    server_.route("POST", "/v1/chat/completions", [this](const RecordedRequest& r) { return answer(r); });
    server_.route("POST", "/anthropic/v1/messages", [this](const RecordedRequest& r) { return answer(r); });
    server_.route("GET", "/v1/models", [this](const RecordedRequest& r) { return answer(r); });
  }

  // Every later request gets this reply.
  void reply_with(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }

  llm::LlmConfig openai_config(std::string provider_id, std::string model, std::string key = "k") const {
    llm::LlmConfig config;
    config.provider_id = std::move(provider_id);
    config.base_url = server_.url("/v1/");
    config.model = std::move(model);
    config.api_key = std::move(key);
    config.timeout = std::chrono::milliseconds(5000);
    return config;
  }
  llm::LlmConfig anthropic_config(std::string key = "k") const {
    llm::LlmConfig config = openai_config("anthropic", "claude-haiku-5-5", std::move(key));
    config.base_url = server_.url("/anthropic/v1");
    config.api_style = llm::LlmApiStyle::Anthropic;
    config.supports_temperature = false;
    return config;
  }

  net::testing::LoopbackServer& server() { return server_; }
  const net::testing::LoopbackServer& server() const { return server_; }

 private:
  ScriptedReply answer(const RecordedRequest& request) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      reply = reply_;
    }
    return reply(request);
  }

  std::mutex mutex_;
  Reply reply_ = [](const RecordedRequest& r) {
    return ScriptedReply::json(200, r.path.find("anthropic") != std::string::npos ? anthropic_answer("ok")
                                                                                   : openai_answer("ok"));
  };
  net::testing::LoopbackServer server_;  // last: its thread stops before the replies go away
};

// Runs a task whose result has no default value on a runtime and waits for it.
template <typename T>
T run_to_end(core::Runtime& runtime, core::Task<T> task) {
  auto wrapped = [](core::Task<T> inner) -> core::Task<std::optional<T>> {
    T value = co_await std::move(inner);
    co_return value;
  };
  return *runtime.spawn(wrapped(std::move(task))).wait();
}

}  // namespace quorvel::orvana::text::testing
