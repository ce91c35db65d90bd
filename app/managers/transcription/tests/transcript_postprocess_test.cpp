#include "managers/transcription/text/transcript_postprocess.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/log_capture.h"

namespace quorvel::managers::transcription {
namespace {

namespace qlog = core::log;
using settings::ChineseScript;

settings::AppSettings plain_settings() {
  settings::AppSettings settings;
  settings.filler_word_removal_enabled = false;
  settings.chinese_script = ChineseScript::AsTranscribed;
  settings.custom_words.clear();
  settings.custom_filler_words.reset();
  return settings;
}

// Answers with a fixed language and remembers what it was asked.
class LastAskedDetector final : public TextLanguageDetector {
 public:
  explicit LastAskedDetector(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<std::string> detect(std::string_view text, const std::vector<std::string>& candidates) const override {
    ++calls;
    last_text = std::string(text);
    last_candidates = candidates;
    return answer_;
  }
  mutable int calls = 0;
  mutable std::string last_text;
  mutable std::vector<std::string> last_candidates;

 private:
  std::optional<std::string> answer_;
};

class ThrowingDetector final : public TextLanguageDetector {
 public:
  std::optional<std::string> detect(std::string_view, const std::vector<std::string>&) const override {
    throw std::runtime_error("detector exploded");
  }
};

std::string run(std::string_view text, const settings::AppSettings& settings, const LanguageSource& source,
                const TextLanguageDetector& detector, const std::vector<std::string>& model_languages = {},
                bool custom_words_as_prompt = false) {
  return postprocess_transcription(text, settings, custom_words_as_prompt, source, model_languages,
                                   PostprocessServices{detector, process_script_converters()});
}

TEST(PostprocessTranscription, AppliesTheFiltersInOrder) {
  auto settings = plain_settings();
  settings.filler_word_removal_enabled = true;
  settings.custom_words = {"Kubernetes"};
  const LastAskedDetector detector(std::nullopt);
  // Correction, then filler removal with its capital, then the repeats, then whitespace.
  EXPECT_EQ(run("  Um, we we we deploy on kuber netties. ", settings, LanguageSource::user_selected("en"), detector),
            "We deploy on Kubernetes.");
  EXPECT_EQ(detector.calls, 0);
}

struct ScriptCase {
  const char* name;
  LanguageSource source;
  ChineseScript script;
  std::string text;
  std::string expected;
};

TEST(PostprocessTranscription, ConvertsChineseByTheOutputLanguage) {
  const LastAskedDetector detector(std::nullopt);
  const std::vector<ScriptCase> cases = {
      {"Cantonese to traditional uses s2hk", LanguageSource::model_detected("yue"), ChineseScript::Traditional,
       "里面着急", "裏面着急"},
      {"zh-TW to simplified uses tw2sp", LanguageSource::user_selected("zh-TW"), ChineseScript::Simplified,
       "軟體和滑鼠", "软件和鼠标"},
      {"ZH counts as Mandarin", LanguageSource::model_constrained("ZH"), ChineseScript::Traditional, "里面着急",
       "裡面著急"},
      {"ja is not converted", LanguageSource::user_selected("ja"), ChineseScript::Traditional, "里面", "里面"},
      {"translated output is English", LanguageSource::translated_to_english(), ChineseScript::Traditional, "里面",
       "里面"},
      {"as transcribed", LanguageSource::user_selected("zh"), ChineseScript::AsTranscribed, "里面", "里面"},
  };
  for (const auto& c : cases) {
    auto settings = plain_settings();
    settings.chinese_script = c.script;
    EXPECT_EQ(run(c.text, settings, c.source, detector), c.expected) << c.name;
  }
}

TEST(PostprocessTranscription, UnknownLanguageIsDetectedFromTheRawText) {
  auto settings = plain_settings();
  settings.chinese_script = ChineseScript::Traditional;
  const LastAskedDetector detector(std::string("zh"));
  auto capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(capture);
  EXPECT_EQ(run(" 里面着急 ", settings, LanguageSource::unknown(), detector, {"en", "zh"}), "裡面著急");
  EXPECT_EQ(detector.last_text, " 里面着急 ");
  EXPECT_EQ(detector.last_candidates, (std::vector<std::string>{"en", "zh"}));
  EXPECT_TRUE(capture->contains(qlog::Level::Debug, "Text-based language detection resolved 'zh'"));
}

TEST(PostprocessTranscription, DetectsOnlyWhenALanguageWouldChangeTheResult) {
  struct Case {
    const char* name;
    ChineseScript script;
    bool fillers;
    std::optional<std::vector<std::string>> custom_fillers;
    LanguageSource source;
    int calls;
  };
  const std::vector<Case> cases = {
      {"nothing language-dependent", ChineseScript::AsTranscribed, false, std::nullopt, LanguageSource::unknown(), 0},
      {"script conversion wanted", ChineseScript::Simplified, false, std::nullopt, LanguageSource::unknown(), 1},
      {"built-in fillers", ChineseScript::AsTranscribed, true, std::nullopt, LanguageSource::unknown(), 1},
      {"custom fillers need no language", ChineseScript::AsTranscribed, true, std::vector<std::string>{"like"},
       LanguageSource::unknown(), 0},
      {"language already known", ChineseScript::Simplified, true, std::nullopt, LanguageSource::model_detected("de"),
       0},
  };
  for (const auto& c : cases) {
    auto settings = plain_settings();
    settings.chinese_script = c.script;
    settings.filler_word_removal_enabled = c.fillers;
    settings.custom_filler_words = c.custom_fillers;
    const LastAskedDetector detector(std::nullopt);
    run("text", settings, c.source, detector);
    EXPECT_EQ(detector.calls, c.calls) << c.name;
  }
}

TEST(PostprocessTranscription, DetectedLanguageSelectsTheFillerWords) {
  auto settings = plain_settings();
  settings.filler_word_removal_enabled = true;
  EXPECT_EQ(run("Um, so we go.", settings, LanguageSource::unknown(), LastAskedDetector(std::string("en"))), "So we go.");
  EXPECT_EQ(run("Um, so we go.", settings, LanguageSource::unknown(), LastAskedDetector(std::nullopt)), "Um, so we go.");
}

TEST(PostprocessTranscription, CustomWordsAsPromptSkipsCorrection) {
  auto settings = plain_settings();
  settings.custom_words = {"Lexi"};
  const LastAskedDetector detector(std::nullopt);
  EXPECT_EQ(run("talk to lexy now", settings, LanguageSource::user_selected("en"), detector, {}, false),
            "talk to Lexi now");
  EXPECT_EQ(run("talk to lexy now", settings, LanguageSource::user_selected("en"), detector, {}, true),
            "talk to lexy now");
}

TEST(PostprocessTranscription, EdgeTexts) {
  auto settings = plain_settings();
  settings.filler_word_removal_enabled = true;
  const LastAskedDetector detector(std::nullopt);
  EXPECT_EQ(run(" \t\n ", settings, LanguageSource::user_selected("en"), detector), "");
  EXPECT_EQ(run("", settings, LanguageSource::user_selected("en"), detector), "");
  EXPECT_EQ(run("the the the cat", settings, LanguageSource::user_selected("en"), detector), "the cat");
  EXPECT_EQ(run("no no no!", settings, LanguageSource::user_selected("en"), detector), "no no no!");
}

TEST(PostprocessTranscription, AFaultingStepLeavesTheRawText) {
  auto settings = plain_settings();
  settings.chinese_script = ChineseScript::Simplified;
  auto capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(capture);
  const ThrowingDetector detector;
  EXPECT_EQ(run("  the the the raw ", settings, LanguageSource::unknown(), detector), "  the the the raw ");
  EXPECT_TRUE(capture->contains(qlog::Level::Error,
                                "Optional transcription text post-processing panicked: detector exploded; using the "
                                "raw transcription"));
}

TEST(PostprocessTranscription, MalformedUtf8LeavesTheRawText) {
  auto settings = plain_settings();
  auto capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(capture);
  const std::string raw = "ok  \xC3 broken";
  EXPECT_EQ(postprocess_transcription(raw, settings, false, LanguageSource::user_selected("en"), {}), raw);
  ASSERT_EQ(capture->messages(qlog::Level::Error).size(), 1u);
  EXPECT_NE(capture->messages(qlog::Level::Error)[0].find("not valid UTF-8"), std::string::npos);
}

TEST(PostprocessTranscription, DefaultServicesDetectWithCld2) {
  auto settings = plain_settings();
  settings.chinese_script = ChineseScript::Simplified;
  EXPECT_EQ(postprocess_transcription("我們今天去公園散步吧", settings, false, LanguageSource::unknown(), {"en", "zh"}),
            "我们今天去公园散步吧");
}

}  // namespace
}  // namespace quorvel::managers::transcription
