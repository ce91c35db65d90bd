#include "actions/transcribe/start_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "actions/transcribe/dictation_glossary.h"

namespace quorvel::actions::transcribe {
namespace {

using settings::SpeechProviderId;

TEST(CloudLanguageHints, MapsTheSelectedLanguage) {
  const struct {
    const char* language;
    std::vector<std::string> hints;
  } cases[] = {
      {"de-DE", {"de", "en"}}, {"zh-TW", {"zh", "en"}}, {"auto", {"zh", "en"}}, {"", {"zh", "en"}},
      {"zh", {"zh", "en"}},    {"en", {"en"}},          {"en-US", {"en", "en"}}, {"fr", {"fr", "en"}},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud_language_hints(c.language), c.hints) << c.language;
}

TEST(StartTimeouts, AreClampedToTheirRanges) {
  using std::chrono::milliseconds;
  EXPECT_EQ(clamp_finalize_timeout(500), milliseconds(1000));
  EXPECT_EQ(clamp_finalize_timeout(60000), milliseconds(20000));
  EXPECT_EQ(clamp_finalize_timeout(4000), milliseconds(4000));
  EXPECT_EQ(clamp_cleanup_timeout(45000), milliseconds(30000));
  EXPECT_EQ(clamp_cleanup_timeout(0), milliseconds(1000));
  EXPECT_EQ(clamp_cleanup_timeout(5000), milliseconds(5000));
}

TEST(IdempotencyKey, IsAppAndTwoZeroPaddedHexWords) {
  std::deque<std::uint64_t> values{0x1ULL, 0xABCDEF0123456789ULL};
  EXPECT_EQ(idempotency_key([&] {
              auto v = values.front();
              values.pop_front();
              return v;
            }),
            "app_0000000000000001abcdef0123456789");

  const std::string random = idempotency_key();
  ASSERT_EQ(random.size(), 36u);
  EXPECT_TRUE(random.starts_with("app_"));
  EXPECT_EQ(random.find_first_not_of("0123456789abcdef", 4), std::string::npos) << random;
  EXPECT_NE(random, idempotency_key());
}

orvana::text::llm::LlmConfig endpoint(std::string url) {
  orvana::text::llm::LlmConfig config;
  config.provider_id = "custom";
  config.base_url = std::move(url);
  return config;
}

TEST(UsesRemoteService, LocalOnlyWhenNothingLeavesTheDevice) {
  const struct {
    SpeechProviderId provider;
    bool cleanup_enabled;
    std::optional<std::string> cleanup_url;
    bool remote;
  } cases[] = {
      {SpeechProviderId::Local, false, std::nullopt, false},
      {SpeechProviderId::Local, false, "https://api.example.com/v1", false},
      {SpeechProviderId::Local, true, std::nullopt, false},
      {SpeechProviderId::Local, true, "HTTP://LOCALHOST:8080/v1", false},
      {SpeechProviderId::Local, true, "http://127.0.0.1:11434/v1", false},
      {SpeechProviderId::Local, true, "http://[::1]:8080/v1", false},
      {SpeechProviderId::Local, true, "https://api.example.com/v1", true},
      // A local-looking text elsewhere in the URL does not make a remote host local.
      {SpeechProviderId::Local, true, "https://llm.example.com/v1?x=://localhost", true},
      {SpeechProviderId::Local, true, "http://localhost.example.com/v1", true},
      {SpeechProviderId::Local, true, "not a url", true},
      {SpeechProviderId::Soniox, false, std::nullopt, true},
      {SpeechProviderId::GroqWhisper, false, std::nullopt, true},
      {SpeechProviderId::QuorvelCloud, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    settings::AppSettings s;
    s.speech_provider = c.provider;
    s.cleanup_enabled = c.cleanup_enabled;
    std::optional<orvana::text::llm::LlmConfig> config;
    if (c.cleanup_url) config = endpoint(*c.cleanup_url);
    EXPECT_EQ(uses_remote_service(s, config), c.remote) << c.cleanup_url.value_or("(no clean-up)");
  }
}

TEST(RecorderMode, FollowsProviderDetectorAndStreaming) {
  const struct {
    SpeechProviderId provider;
    bool vad;
    bool streams;
    audio::VadMode mode;
  } cases[] = {
      {SpeechProviderId::Local, true, false, audio::VadMode::Standard},
      {SpeechProviderId::Local, true, true, audio::VadMode::LongHangover},
      {SpeechProviderId::Local, false, true, audio::VadMode::Off},
      {SpeechProviderId::Local, false, false, audio::VadMode::Off},
      {SpeechProviderId::Soniox, true, false, audio::VadMode::Off},
      {SpeechProviderId::QuorvelCloud, true, true, audio::VadMode::Off},
  };
  for (const auto& c : cases) {
    settings::AppSettings s;
    s.speech_provider = c.provider;
    s.vad_enabled = c.vad;
    EXPECT_EQ(recorder_mode(s, c.streams), c.mode);
  }
}

TEST(DictationGlossary, StartsWithTheFixedTermsAndMergesCustomWords) {
  const auto& fixed = fixed_vocabulary_terms();
  ASSERT_EQ(fixed.size(), 23u);
  EXPECT_EQ(std::vector<std::string>(fixed.begin(), fixed.begin() + 3),
            (std::vector<std::string>{"Claude Code", "Codex", "Cursor"}));
  EXPECT_EQ(default_vocabulary_terms({}), fixed);

  const auto glossary = default_vocabulary_terms({"react", "   ", "", "  Kubernetes  ", "Zed  editor", "zed  EDITOR"});
  ASSERT_EQ(glossary.size(), fixed.size() + 1);
  const auto react = std::find(fixed.begin(), fixed.end(), "React") - fixed.begin();
  EXPECT_EQ(glossary[react], "react");
  EXPECT_EQ(glossary[react + 1], "React Query");
  // "Kubernetes" is one of the fixed terms: trimmed, it replaces itself in place.
  EXPECT_EQ(std::count(glossary.begin(), glossary.end(), "Kubernetes"), 1);
  EXPECT_EQ(glossary.back(), "zed  EDITOR");
}

TEST(DictationGlossary, AddTrimsAndComparesAsciiCaseOnly) {
  std::vector<std::string> glossary{"Straße"};
  add_glossary_term(glossary, "\tSTRAßE\n");
  add_glossary_term(glossary, "STRASSE");
  EXPECT_EQ(glossary, (std::vector<std::string>{"STRAßE", "STRASSE"}));
}

}  // namespace
}  // namespace quorvel::actions::transcribe
