// Decoding clean-up replies of both dialects.

#include "orvana/text/llm/cleanup_reply.h"

#include <gtest/gtest.h>

namespace quorvel::orvana::text::llm {
namespace {

struct Case {
  const char* name;
  LlmApiStyle style;
  std::string body;
  std::optional<CleanupAnswer> answer;  // else the error
  LlmError error = LlmError::provider("unparseable response");
};

constexpr LlmApiStyle kOpenAi = LlmApiStyle::OpenAiCompatible;
constexpr LlmApiStyle kAnthropic = LlmApiStyle::Anthropic;

TEST(CleanupReply, DecodesEachDialect) {
  const LlmError truncated = LlmError::provider("output truncated (max_tokens)");
  const std::vector<Case> cases = {
      {"content and usage", kOpenAi,
       R"({"choices":[{"message":{"content":" Hi. "},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":3}})",
       CleanupAnswer{" Hi. ", LlmUsage{12, 3}}},
      {"null content", kOpenAi, R"({"choices":[{"message":{"content":null},"finish_reason":"stop"}]})",
       CleanupAnswer{"", std::nullopt}},
      {"first of two choices", kOpenAi,
       R"({"choices":[{"message":{"content":"one"}},{"message":{"content":"two"}}],"id":"x"})",
       CleanupAnswer{"one", std::nullopt}},
      {"usage without counts", kOpenAi, R"({"choices":[{"message":{}}],"usage":{}})", CleanupAnswer{"", LlmUsage{}}},
      {"no choices", kOpenAi, R"({"choices":[]})", std::nullopt, LlmError::provider("no choices in response")},
      {"length", kOpenAi, R"({"choices":[{"message":{"content":"cut"},"finish_reason":"length"}]})", std::nullopt,
       truncated},
      {"anthropic text blocks", kAnthropic,
       R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"Hello "},{"type":"text","text":"world"}],"stop_reason":"end_turn","usage":{"input_tokens":5,"output_tokens":2}})",
       CleanupAnswer{"Hello world", LlmUsage{5, 2}}},
      {"anthropic without content", kAnthropic, R"({"stop_reason":"end_turn"})", CleanupAnswer{"", std::nullopt}},
      {"anthropic text block without text", kAnthropic, R"({"content":[{"type":"text"}]})",
       CleanupAnswer{"", std::nullopt}},
      {"refusal", kAnthropic, R"({"content":[{"type":"text","text":"No"}],"stop_reason":"refusal"})", std::nullopt,
       LlmError::refused()},
      {"max_tokens with complete text", kAnthropic,
       R"({"content":[{"type":"text","text":"Done."}],"stop_reason":"max_tokens"})", std::nullopt, truncated},
  };
  for (const Case& c : cases) {
    const CleanupReply reply = decode_cleanup_reply(c.style, c.body);
    if (c.answer) {
      ASSERT_TRUE(reply) << c.name << ": " << reply.error().debug_text();
      EXPECT_EQ(reply.value(), *c.answer) << c.name;
    } else {
      ASSERT_FALSE(reply) << c.name;
      EXPECT_EQ(reply.error(), c.error) << c.name << ": " << reply.error().debug_text();
    }
  }
}

TEST(CleanupReply, EveryUndecodableBodyIsUnparseable) {
  const std::vector<Case> cases = {
      {"count beyond 32 bits", kOpenAi,
       R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":4294967296}})", std::nullopt},
      {"negative count", kOpenAi, R"({"choices":[{"message":{"content":"a"}}],"usage":{"completion_tokens":-1}})",
       std::nullopt},
      {"null count", kOpenAi, R"({"choices":[{"message":{"content":"a"}}],"usage":{"prompt_tokens":null}})",
       std::nullopt},
      {"duplicate member", kOpenAi, R"({"choices":[{"message":{"content":"a"}}],"id":1,"id":2})", std::nullopt},
      {"trailing data", kOpenAi, R"({"choices":[{"message":{"content":"a"}}]} x)", std::nullopt},
      {"null in choices", kOpenAi, R"({"choices":[null]})", std::nullopt},
      {"null choices", kOpenAi, R"({"choices":null})", std::nullopt},
      {"missing choices", kOpenAi, R"({"usage":{}})", std::nullopt},
      {"missing message", kOpenAi, R"({"choices":[{"finish_reason":"stop"}]})", std::nullopt},
      {"bad later choice", kOpenAi, R"({"choices":[{"message":{"content":"a"}},{"message":{"content":3}}]})",
       std::nullopt},
      {"content of the wrong type", kOpenAi, R"({"choices":[{"message":{"content":["a"]}}]})", std::nullopt},
      {"not json", kOpenAi, "<html>502</html>", std::nullopt},
      {"empty body", kOpenAi, "", std::nullopt},
      {"anthropic null content", kAnthropic, R"({"content":null})", std::nullopt},
      {"anthropic block without type", kAnthropic, R"({"content":[{"text":"a"}]})", std::nullopt},
      {"anthropic count beyond 32 bits", kAnthropic, R"({"content":[],"usage":{"output_tokens":4294967296}})",
       std::nullopt},
      {"anthropic duplicate stop reason", kAnthropic, R"({"stop_reason":"end_turn","stop_reason":"refusal"})",
       std::nullopt},
  };
  for (const Case& c : cases) {
    const CleanupReply reply = decode_cleanup_reply(c.style, c.body);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), c.error) << c.name << ": " << reply.error().debug_text();
  }
}

TEST(LlmErrorText, DebugFormNamesTheVariantAndQuotesItsMessage) {
  EXPECT_EQ(LlmError::unauthorized("invalid key").debug_text(), "Unauthorized(\"invalid key\")");
  EXPECT_EQ(LlmError::timeout().debug_text(), "Timeout");
  EXPECT_EQ(LlmError::missing_api_key().debug_text(), "MissingApiKey");
}

}  // namespace
}  // namespace quorvel::orvana::text::llm
