#include "managers/transcription/text/text_language_detection.h"

#include <gtest/gtest.h>

namespace quorvel::managers::transcription {
namespace {

struct DetectionCase {
  const char* name;
  std::string text;
  std::vector<std::string> candidates;
  std::optional<std::string> expected;
};

TEST(Cld2LanguageDetector, ConsidersOnlyTheCandidates) {
  const std::string german = "Guten Morgen, wie geht es dir heute? Wir fahren morgen nach Berlin.";
  const std::vector<DetectionCase> cases = {
      {"candidate returned as listed", german, {"en", "de-DE"}, "de-DE"},
      {"no candidate matches", german, {"en", "fr"}, std::nullopt},
      {"unknown candidates only", german, {"xx", "DE"}, std::nullopt},
      {"empty list admits any language", german, {}, "de"},
      {"simplified Chinese", "我们今天去公园散步吧", {"en", "zh"}, "zh"},
      {"traditional Chinese as zh", "我們今天去公園散步吧", {"en", "zh-Hans"}, "zh-Hans"},
      {"Cantonese candidate for Chinese text", "我們今天去公園散步吧", {"en", "yue"}, "yue"},
      {"alias candidate", "Magandang umaga sa inyong lahat, kumain na ba kayo ng almusal?", {"en", "fil"}, "fil"},
      {"short English text", "hello there", {"en", "de"}, "en"},
      {"empty text", "", {"en"}, std::nullopt},
  };
  const Cld2LanguageDetector detector;
  for (const auto& c : cases) EXPECT_EQ(detector.detect(c.text, c.candidates), c.expected) << c.name;
}

TEST(Cld2LanguageDetector, MalformedUtf8DetectsNothing) {
  EXPECT_EQ(default_text_language_detector().detect("Guten Morgen \xFF\xFE", {"de"}), std::nullopt);
}

}  // namespace
}  // namespace quorvel::managers::transcription
