#include <gtest/gtest.h>

#include "core/json_value.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

void PrintTo(const SpeechProviderError& e, std::ostream* out) { *out << e.display(); }

namespace {

TEST(SonioxConfig, IsByteExactWithKeysInNameOrder) {
  EXPECT_EQ(soniox_config_message(kSonioxModel, {"en", "de"}, {" Quorvel ", "quorvel", "GGUF"}),
            R"({"audio_format":"pcm_s16le","client_reference_id":"quorvel","context":{"terms":["Quorvel","GGUF"]},)"
            R"("enable_endpoint_detection":true,"language_hints":["en","de"],"max_endpoint_delay_ms":500,)"
            R"("model":"stt-rt-v5","num_channels":1,"sample_rate":16000})");
  EXPECT_EQ(soniox_config_message(kSonioxModel, {}, {"  ", ""}),
            R"({"audio_format":"pcm_s16le","client_reference_id":"quorvel","enable_endpoint_detection":true,)"
            R"("language_hints":[],"max_endpoint_delay_ms":500,"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})");
}

TEST(SonioxContextTerms, TrimDedupeLengthAndBudget) {
  const std::string eighty(80, 'a');
  const std::string eighty_one(81, 'b');
  std::string eighty_umlauts;
  for (int i = 0; i < 80; ++i) eighty_umlauts += "\xc3\xbc";  // 160 bytes, 80 characters
  // 599 terms of 6 bytes cost 5990; a 10-byte term (14) would end at 6004.
  std::vector<std::string> budget;
  for (int i = 0; i < 599; ++i) budget.push_back("t" + std::to_string(10000 + i));
  budget.push_back("tenletters");
  budget.push_back("ab");
  auto kept_budget = soniox_context_terms(budget);

  struct Case {
    const char* name;
    std::vector<std::string> terms;
    std::vector<std::string> kept;
  } cases[] = {
      {"trim and skip blanks", {"  Kubernetes\t", " ", ""}, {"Kubernetes"}},
      {"first spelling wins", {"Quorvel", " QUORVEL ", "quorvel"}, {"Quorvel"}},
      {"80 characters kept, 81 skipped", {eighty, eighty_one}, {eighty}},
      {"characters, not bytes", {eighty_umlauts}, {eighty_umlauts}},
  };
  for (const Case& c : cases) EXPECT_EQ(soniox_context_terms(c.terms), c.kept) << c.name;
  ASSERT_EQ(kept_budget.size(), 599u);
  EXPECT_EQ(kept_budget.back(), "t10598") << "the over-budget term and every later one are dropped";
}

TEST(SonioxReplies, DecodeStrictlyAndIgnoreUnknownFields) {
  auto reply = decode_soniox_reply(
      R"({"tokens":[{"text":"Hi","start_ms":0,"end_ms":120,"is_final":true,"confidence":0.9,"x":1},)"
      R"({"text":"<end>"}],"finished":false,"quorvel_notice":"max_duration","max_audio_ms":600000,"extra":{}})");
  ASSERT_EQ(reply.tokens.size(), 2u);
  EXPECT_EQ(reply.tokens[0].text, "Hi");
  EXPECT_EQ(reply.tokens[0].end_ms, 120u);
  EXPECT_TRUE(reply.tokens[0].is_final);
  EXPECT_FALSE(reply.tokens[1].is_final);
  EXPECT_EQ(reply.quorvel_notice, "max_duration");
  EXPECT_EQ(reply.max_audio_ms, 600000u);
  EXPECT_TRUE(decode_soniox_reply("{}").tokens.empty());

  for (const char* bad : {R"({"finished":true,"finished":false})", R"({"tokens":[{"is_final":true}]})",
                          R"({"tokens":[{"text":"a","start_ms":-5}]})", R"({"error_code":[401]})", "not json",
                          R"({"tokens":[]} trailing)"}) {
    EXPECT_THROW(decode_soniox_reply(bad), core::json::Error) << bad;
  }
}

TEST(SonioxReplies, ErrorsAreClassifiedByTheirStatus) {
  using K = SpeechProviderError::Kind;
  struct Case {
    const char* reply;
    std::optional<SpeechProviderError> error;
  } cases[] = {
      {R"({"error_code":"401","error_type":"auth","error_message":"bad key"})",
       SpeechProviderError{K::Unauthorized, "auth: bad key", {}}},
      {R"({"error_code":401,"error_message":"bad key"})", SpeechProviderError{K::Unauthorized, "error: bad key", {}}},
      {R"({"error_code":"+401"})", SpeechProviderError{K::Unauthorized, "error", {}}},
      {R"({"error_code":"-401"})", SpeechProviderError{K::Provider, "error", {}}},
      {R"({"error_code":401.5})", SpeechProviderError{K::Provider, "error", {}}},
      {R"({"error_code":"+"})", SpeechProviderError{K::Provider, "error", {}}},
      {R"({"error_code":"99999999999999999999"})", SpeechProviderError{K::Provider, "error", {}}},
      {R"({"error_type":"invalid_request","error_message":"no model"})",
       SpeechProviderError{K::Provider, "invalid_request: no model", {}}},
      {R"({"error_code":429,"error_type":"limit","error_message":""})", SpeechProviderError{K::Quota, "limit", {}}},
      {R"({"error_code":402})", SpeechProviderError{K::Quota, "error", {}}},
      {R"({"error_code":408})", SpeechProviderError{K::Network, "error", {}}},
      {R"({"error_code":"503"})", SpeechProviderError{K::Network, "error", {}}},
      {R"({"error_code":404})", SpeechProviderError{K::Provider, "error", {}}},
      {R"({"error_message":"only a message"})", std::nullopt},
      {R"({"tokens":[]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(soniox_response_error(decode_soniox_reply(c.reply)), c.error) << c.reply;
  EXPECT_EQ(provider_error_from_status(401, "http", "handshake rejected (401)").display(),
            "speech provider rejected the API key: http: handshake rejected (401)");
}

TEST(SonioxRelay, SchemeRewriteOfTheApiBase) {
  EXPECT_EQ(soniox_relay_url("https://api.quorvel.app"), "wss://api.quorvel.app/v1/stt/stream");
  EXPECT_EQ(soniox_relay_url("http://127.0.0.1:8080"), "ws://127.0.0.1:8080/v1/stt/stream");
  EXPECT_EQ(soniox_relay_url("api.quorvel.app"), "api.quorvel.app/v1/stt/stream");
}

TEST(SpeechProviderErrors, DisplayAndKindTexts) {
  using K = SpeechProviderError::Kind;
  struct Case {
    SpeechProviderError error;
    const char* display;
    const char* kind;
  } cases[] = {
      {{K::MissingApiKey, {}, {}}, "no API key configured for the speech provider", "missing_api_key"},
      {SpeechProviderError::unauthorized("x"), "speech provider rejected the API key: x", "unauthorized"},
      {SpeechProviderError::quota("x"), "speech provider quota or rate limit: x", "quota"},
      {SpeechProviderError::network("x"), "network error talking to the speech provider: x", "network"},
      {SpeechProviderError::provider("x"), "speech provider error: x", "provider"},
      {{K::Timeout, {}, {}}, "speech provider did not finish in time", "timeout"},
      {{K::Cancelled, {}, {}}, "cancelled", "cancelled"},
      {SpeechProviderError::account("signin_required", "Sign in"), "Quorvel Cloud: signin_required Sign in",
       "signin_required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.kind_text(), c.kind);
  }
}

}  // namespace
}  // namespace quorvel::speech
