// The transcript routes by provider and the Groq-then-local fallback chain, against a loopback
// Groq service and the transcription manager on the fake supervisor.

#include <gtest/gtest.h>

#include "route_fixture.h"

namespace quorvel::speech::testing {
namespace {

namespace es = engine_supervisor;
using mt::LiveStreamMessage;
using settings::SpeechProviderId;

class TranscriptRoutesTest : public RouteFixture {
 protected:
  std::shared_ptr<const TranscriptRoutes> shared_routes() { return std::make_shared<const TranscriptRoutes>(routes()); }

  TranscriptResult fallback(FallbackRequest request) {
    return run(fallback_transcript(shared_routes(), std::move(request))).result;
  }
  RoutedTranscript route(SpeechProviderId provider, std::vector<float> samples) {
    return run(route_transcript(shared_routes(), provider, std::move(samples), {"Quorvel"}, dictation_settings("en-US")));
  }
  // A dictation's settings: the stored ones, speaking `language`.
  settings::AppSettings dictation_settings(std::string language) {
    settings::AppSettings s = settings::load_settings(app_);
    s.selected_language = std::move(language);
    return s;
  }
  static std::string describe(const TranscriptResult& result) {
    if (result.index() == 0) return "text: " + std::get<0>(result);
    const TranscriptFailure& failure = std::get<1>(result);
    return "failure: " + failure.kind + " / " + failure.partial;
  }
};

TEST_F(TranscriptRoutesTest, FallbackChain) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::string partial;
    bool groq_allowed;
    bool groq_key;
    int groq_status;  // 0: no Groq route
    std::string groq_body;
    bool local_loaded;
    std::string expected;
    std::size_t groq_requests;
    std::size_t local_runs;
    std::vector<std::string> notices;
  };
  const std::string groq_text = R"({"text":"from groq"})";
  const std::vector<Case> cases = {
      {"no samples: the failure as given", {}, "half", true, true, 200, groq_text, true, "failure: quota / half", 0, 0,
       {}},
      {"no partial and 120 ms voiced: no speech", voiced_frames(6), "", true, true, 200, groq_text, true, "text: ", 0,
       0, {}},
      {"a partial text goes on despite near silence (Groq itself uploads nothing)", voiced_frames(1), "half", true,
       true, 200, groq_text, true, "text: hello world", 0, 1, {"orvana.notice.usedLocalFallback info quota"}},
      {"Groq rescues", voiced_frames(20), "half", true, true, 200, groq_text, true, "text: from groq", 1, 0,
       {"orvana.notice.usedGroqFallback info quota"}},
      {"Groq fails: the local model", voiced_frames(20), "", true, true, 503, "down", true, "text: hello world", 1, 1,
       {"orvana.notice.usedLocalFallback info quota"}},
      {"Groq's empty text: the local model", voiced_frames(20), "", true, true, 200, R"({"text":"  "})", true,
       "text: hello world", 1, 1, {"orvana.notice.usedLocalFallback info quota"}},
      {"Groq not allowed: straight to the local model", voiced_frames(20), "", false, true, 200, groq_text, true,
       "text: hello world", 0, 1, {"orvana.notice.usedLocalFallback info quota"}},
      {"no key and no local model: the failure with its partial", voiced_frames(20), "half", true, false, 200,
       groq_text, false, "failure: quota / half", 0, 0, {}},
  };
  groq_replies(200, groq_text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_ = std::make_shared<platform::keychain::InMemoryKeychain>();
    if (c.groq_key) set_groq_key();
    server_.route("POST", "/openai/v1/audio/transcriptions",
                  [status = c.groq_status, body = c.groq_body](const net::testing::RecordedRequest&) {
                    return net::testing::ScriptedReply::json(status, body);
                  });
    if (c.local_loaded) {
      load_local();
    } else {
      manager_->unload_model_timed();
    }
    {
      std::lock_guard lock(notices_mutex_);
      notices_.clear();
    }
    const std::size_t requests_before = groq_requests();
    const std::size_t runs_before = local_runs();
    const TranscriptResult result = fallback({c.samples, c.partial, "quota", c.groq_allowed, {"Quorvel"}, dictation_settings("de-AT")});
    EXPECT_EQ(describe(result), c.expected);
    EXPECT_EQ(groq_requests() - requests_before, c.groq_requests);
    EXPECT_EQ(local_runs() - runs_before, c.local_runs);
    EXPECT_EQ(notices(), c.notices);
  }
  // The Groq fallback sent the dictation's terms and language.
  const net::testing::RecordedRequest sent = server_.wait_for_request(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer gsk-test");
  EXPECT_NE(sent.body.find("Quorvel"), std::string::npos);
  EXPECT_NE(sent.body.find("\r\n\r\nde\r\n"), std::string::npos);
}

TEST_F(TranscriptRoutesTest, TheSelectedModelOnDiskIsLoadedForTheLocalFallback) {
  change_settings([](settings::AppSettings& s) { s.selected_model = "local"; });
  const TranscriptResult result = fallback({voiced_frames(20), "", "network", true, {}, dictation_settings("en")});
  EXPECT_EQ(describe(result), "text: hello world");
  EXPECT_EQ(supervisor_.kinds(), (std::vector<std::string>{"Load", "Run"}));
  EXPECT_EQ(notices(), std::vector<std::string>{"orvana.notice.usedLocalFallback info network"});

  // A selected model that is not on disk gives no local fallback.
  manager_->unload_model_timed();
  change_settings([](settings::AppSettings& s) { s.selected_model = "not-downloaded"; });
  EXPECT_EQ(describe(fallback({voiced_frames(20), "", "network", true, {}, dictation_settings("en")})),
            "failure: network / ");
}

TEST_F(TranscriptRoutesTest, RoutesByProvider) {
  load_local();
  struct Case {
    const char* name;
    SpeechProviderId provider;
    bool groq_key;
    int groq_status;
    std::optional<mt::CloudFinishReply> stream;  // none: no live stream
    std::string expected;
    std::optional<std::string> error_kind;
    std::uint32_t reconnects;
    std::size_t groq_requests;
    std::vector<std::string> notices;
  };
  const std::vector<Case> cases = {
      {"local", SpeechProviderId::Local, true, 200, std::nullopt, "text: hello world", std::nullopt, 0, 0, {}},
      {"groq_whisper", SpeechProviderId::GroqWhisper, true, 200, std::nullopt, "text: from groq", std::nullopt, 0, 1,
       {}},
      {"groq_whisper refused: local, Groq not tried again", SpeechProviderId::GroqWhisper, true, 401, std::nullopt,
       "text: hello world", "unauthorized", 0, 1, {"orvana.notice.usedLocalFallback info unauthorized"}},
      {"groq_whisper without a key", SpeechProviderId::GroqWhisper, false, 200, std::nullopt, "text: hello world",
       "missing_api_key", 0, 0, {"orvana.notice.usedLocalFallback info missing_api_key"}},
      {"soniox final", SpeechProviderId::Soniox, true, 200,
       mt::CloudFinishReply(mt::CloudStreamFinal{.text = "streamed", .reconnects = 2}), "text: streamed", std::nullopt,
       2, 0, {}},
      {"soniox without a stream: Groq", SpeechProviderId::Soniox, true, 200, std::nullopt, "text: from groq",
       std::nullopt, 0, 1, {"orvana.notice.usedGroqFallback info stream_missing"}},
      {"hosted stream refused: Groq keeps the account kind", SpeechProviderId::QuorvelCloud, true, 200,
       mt::CloudFinishReply(
           mt::CloudStreamFailure{"partial", mt::SpeechProviderError::account("signin_required", "sign in")}),
       "text: from groq", "signin_required", 0, 1, {"orvana.notice.usedGroqFallback info signin_required"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_ = std::make_shared<platform::keychain::InMemoryKeychain>();
    if (c.groq_key) set_groq_key();
    groq_replies(c.groq_status, R"({"text":"from groq"})");
    {
      std::lock_guard lock(notices_mutex_);
      notices_.clear();
    }
    std::optional<ScriptedStream> stream;
    if (c.stream) {
      stream.emplace(*manager_, [reply = *c.stream](LiveStreamMessage& message) {
        std::move(std::get<LiveStreamMessage::FinalizeCloud>(message.value).reply).send(reply);
      });
    }
    const std::size_t requests_before = groq_requests();
    const RoutedTranscript routed = route(c.provider, voiced_frames(20));
    EXPECT_EQ(describe(routed.result), c.expected);
    EXPECT_EQ(routed.error_kind, c.error_kind);
    EXPECT_EQ(routed.reconnects, c.reconnects);
    EXPECT_EQ(groq_requests() - requests_before, c.groq_requests);
    EXPECT_EQ(notices(), c.notices);
  }
}

TEST_F(TranscriptRoutesTest, AnEngineThatStoppedEarlyGivesItsTextMarkedIncompleteButNeverAnEmptyOne) {
  load_local();
  const struct {
    const char* name;
    es::EarlyStop reason;
    const char* partial;
    std::string expected;
    std::optional<std::string> incomplete;
  } cases[] = {
      {"truncated with text", es::EarlyStop::Truncated, "hello wor", "text: hello wor", "truncated"},
      {"repeating with text", es::EarlyStop::Repetition, "hello hello", "text: hello hello", "repetition"},
      {"truncated with nothing", es::EarlyStop::Truncated, "  ", "failure: truncated / ", std::nullopt},
  };
  // The local model's own route, and its rescue of a cloud dictation: Groq Whisper without a key,
  // a stream that never ran (no Groq key either). A rescue that recognised nothing leaves the
  // cloud's failure.
  const struct {
    SpeechProviderId provider;
    const char* cloud_failure;
  } routes[] = {{SpeechProviderId::Local, nullptr},
                {SpeechProviderId::GroqWhisper, "missing_api_key"},
                {SpeechProviderId::Soniox, "stream_missing"}};
  for (const auto& r : routes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(settings::enum_debug_name(r.provider)) + ": " + c.name);
      supervisor_.on_run = [&c](const mt::testing::FakeSupervisor::Received&) {
        es::Transcript partial;
        partial.text = c.partial;
        return es::RunReply(es::SupervisorError::stopped_early({c.reason, "stopped early", partial}));
      };
      const RoutedTranscript routed = route(r.provider, voiced_frames(20));
      const std::string expected =
          c.incomplete || !r.cloud_failure ? c.expected : std::string("failure: ") + r.cloud_failure + " / ";
      EXPECT_EQ(describe(routed.result), expected);
      EXPECT_EQ(routed.incomplete, c.incomplete);
    }
  }
}

TEST_F(TranscriptRoutesTest, GroqSendsNothingForARecordingWithoutSpeech) {
  groq_replies(200, R"({"text":"from groq"})");
  EXPECT_EQ(run(groq_transcript(shared_routes(), voiced_frames(3), {}, "en")).index(), 1u);  // no key
  set_groq_key();
  const BatchResult result = run(groq_transcript(shared_routes(), voiced_frames(7), {}, "en"));
  ASSERT_EQ(result.index(), 0u);
  EXPECT_EQ(std::get<0>(result), "");
  EXPECT_EQ(groq_requests(), 0u);
  EXPECT_TRUE(log_->contains(core::log::Level::Debug, "No speech in the recording (140 ms voiced); not uploading"));
  const BatchResult spoken = run(groq_transcript(shared_routes(), voiced_frames(8), {}, "en"));
  ASSERT_EQ(spoken.index(), 0u);
  EXPECT_EQ(std::get<0>(spoken), "from groq");
}

}  // namespace
}  // namespace quorvel::speech::testing
