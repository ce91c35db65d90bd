#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/runtime.h"
#include "net/http_client.h"
#include "net/testing/loopback_server.h"
#include "speech/openai_batch.h"

namespace quorvel::speech {
namespace {

using namespace std::chrono_literals;
using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

std::int16_t sample_at(const std::string& wav, std::size_t i) {
  std::int16_t v;
  std::memcpy(&v, wav.data() + 44 + 2 * i, 2);
  return v;
}
std::uint32_t u32_at(const std::string& wav, std::size_t offset) {
  std::uint32_t v;
  std::memcpy(&v, wav.data() + offset, 4);
  return v;
}

TEST(BatchForm, LanguagePromptTimeLimitAndWav) {
  struct Lang {
    const char* setting;
    std::optional<std::string> sent;
  } langs[] = {{"zh-Hant", "zh"}, {"zh", "zh"}, {"auto", std::nullopt}, {"", std::nullopt},
               {"en-GB", "en"},   {"pt", "pt"}};
  for (const auto& l : langs) EXPECT_EQ(batch_language(l.setting), l.sent) << l.setting;

  const std::string t150(150, 'a');
  EXPECT_EQ(batch_prompt({t150, t150, t150}), t150 + ", " + t150);
  EXPECT_EQ(batch_prompt({"a", std::string(398, 'b'), "c"}), "a");  // the long term ends it
  EXPECT_EQ(batch_prompt({"a", "", "b"}), "a, , b");  // an empty term adds only its separator

  EXPECT_EQ(batch_time_limit(0), 8000ms);
  EXPECT_EQ(batch_time_limit(160'000), 9000ms);
  EXPECT_EQ(batch_time_limit(9'600'000), 60000ms);

  const std::vector<float> samples{1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  const std::string wav = encode_wav(samples);
  ASSERT_EQ(wav.size(), 44u + 8u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 36u + 8u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32_at(wav, 40), 8u);
  EXPECT_EQ(sample_at(wav, 0), 32767);
  EXPECT_EQ(sample_at(wav, 1), -32767);
  EXPECT_EQ(sample_at(wav, 2), 0);
  EXPECT_EQ(sample_at(wav, 3), 16384);
  EXPECT_EQ(encode_wav({}).size(), 44u);
}

TEST(BatchStatus, ClassesAndSnippets) {
  const std::string long_body(300, 'x');
  struct Case {
    int status;
    std::string body;
    std::string display;
  } cases[] = {
      {401, "bad key", "speech provider rejected the API key: bad key"},
      {403, "no", "speech provider rejected the API key: no"},
      {429, "rate limited", "speech provider quota or rate limit: rate limited"},
      {402, "pay", "speech provider quota or rate limit: pay"},
      {503, "down", "network error talking to the speech provider: 503 Service Unavailable: down"},
      {408, "", "network error talking to the speech provider: 408 Request Timeout: "},
      {404, "nope", "speech provider error: 404 Not Found: nope"},
      {599, long_body, "network error talking to the speech provider: 599 <unknown status code>: " + std::string(200, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_status_error(c.status, c.body).display(), c.display) << c.status;
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("hi", 5), "hi");
}

TEST(VoicedEstimate, FramesAgainstTheQuietestTenth) {
  EXPECT_EQ(estimate_voiced_ms(std::vector<float>(319, 0.5f)), 0u);
  EXPECT_EQ(estimate_voiced_ms(std::vector<float>(16000, 0.0f)), 0u);
  auto frames = [](std::vector<float> levels) {
    std::vector<float> out;
    for (float level : levels) {
      for (int i = 0; i < 320; ++i) out.push_back(i % 2 ? level : -level);  // rms = level
    }
    return out;
  };
  // Ten frames: the 10th percentile is the second quietest (index 1).
  EXPECT_EQ(estimate_voiced_ms(frames({0.0f, 0.004f, 0.011f, 0.011f, 0.011f, 0.004f, 0.004f, 0.004f, 0.004f, 0.05f})),
            80u);  // three at 0.011 (>= 2.5 x 0.004) and the tone
  EXPECT_EQ(estimate_voiced_ms(frames({0.0f, 0.005f, 0.011f, 0.011f, 0.011f, 0.005f, 0.005f, 0.005f, 0.005f, 0.05f})),
            20u);  // 0.011 < 2.5 x 0.005: only the tone
}

class BatchUploadTest : public ::testing::Test {
 protected:
  BatchResult upload(BatchTranscriptionRequest request, std::vector<float> samples) {
    return runtime_.spawn(transcribe_batch_request(std::move(request), std::move(samples), client_)).wait();
  }
  BatchTranscriptionRequest request(std::string key) {
    return BatchTranscriptionRequest{server_.origin() + "/openai/v1//", std::move(key), "whisper-large-v3-turbo",
                                     {"Quorvel", "Zelcor"}, "en"};
  }
  LoopbackServer server_;
  net::HttpClient client_{net::HttpClientOptions{}};
  core::Runtime runtime_{core::Runtime::Options{1, 1}};
};

TEST_F(BatchUploadTest, PostsTheFormAndReadsTheText) {
  int status = 200;
  std::string body = R"({"text":"  hello   there ","x_groq":{"id":"r"}})";
  server_.route("POST", "/openai/v1/audio/transcriptions",
                [&](const RecordedRequest&) { return ScriptedReply::json(status, body); });
  auto ok = upload(request("gsk-1"), std::vector<float>(1600, 0.25f));
  ASSERT_EQ(ok.index(), 0u) << std::get<1>(ok).display();
  EXPECT_EQ(std::get<0>(ok), "hello there");
  const RecordedRequest seen = server_.wait_for_request(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer gsk-1");
  ASSERT_TRUE(seen.header("Content-Type"));
  EXPECT_TRUE(seen.header("Content-Type")->starts_with("multipart/form-data; boundary="));
  // Parts in order, with the file's name and type.
  const std::vector<std::string> order{R"(name="file"; filename="dictation.wav")", "Content-Type: audio/wav",
                                       R"(name="model")", "whisper-large-v3-turbo", R"(name="response_format")",
                                       "json", R"(name="temperature")", R"(name="language")", R"(name="prompt")",
                                       "Quorvel, Zelcor"};
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const std::size_t found = seen.body.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece;
    at = found + piece.size();
  }
  EXPECT_NE(seen.body.find(encode_wav(std::vector<float>(1600, 0.25f))), std::string::npos);

  struct Case {
    int status;
    std::string body;
    std::string display;
  } cases[] = {
      {200, "<html>busy</html>", "speech provider error: unparseable transcription response"},
      {200, R"({"text":"a","text":"b"})", "speech provider error: unparseable transcription response"},
      {429, "rate limited", "speech provider quota or rate limit: rate limited"},
      {503, "later", "network error talking to the speech provider: 503 Service Unavailable: later"},
  };
  for (const Case& c : cases) {
    status = c.status;
    body = c.body;
    auto failed = upload(request("gsk-1"), {});
    ASSERT_EQ(failed.index(), 1u) << c.body;
    EXPECT_EQ(std::get<1>(failed).display(), c.display);
  }
}

TEST_F(BatchUploadTest, AnEmptyKeyNeverConnects) {
  auto failed = upload(request(""), std::vector<float>(160, 0.1f));
  ASSERT_EQ(failed.index(), 1u);
  EXPECT_EQ(std::get<1>(failed), SpeechProviderError::missing_api_key());
  EXPECT_EQ(server_.accepted_connections(), 0u);
}

}  // namespace
}  // namespace quorvel::speech
