#include "managers/transcription/text/language_resolution.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel::managers::transcription {
namespace {

catalog::ModelInfo record(std::vector<std::string> languages, bool detects) {
  catalog::ModelInfo model;
  model.id = "m";
  model.supported_languages = std::move(languages);
  model.supports_language_detection = detects;
  return model;
}

struct ResolveCase {
  const char* name;
  std::string selected;
  std::optional<catalog::ModelInfo> record;
  std::string expected;
};

TEST(ResolveLanguageForRecord, MapsTheSelectionOntoTheRecordsLanguages) {
  const std::vector<ResolveCase> cases = {
      {"region subtag", "de-AT", record({"en", "de", "fr"}, false), "de"},
      {"underscore subtag", "fr_CA", record({"en", "de", "fr"}, false), "fr"},
      {"fil alias of tl", "fil", record({"en", "tl"}, false), "tl"},
      {"tl alias of fil-PH", "tl", record({"en", "fil-PH"}, false), "fil-PH"},
      {"nb alias of no", "nb", record({"en", "no"}, false), "no"},
      {"direct beats earlier alias", "nb", record({"no", "nb-NO"}, false), "nb-NO"},
      {"auto on a detecting model", "auto", record({"en", "de"}, true), "auto"},
      {"auto without detection takes English", "auto", record({"de", "en-US"}, false), "en-US"},
      {"auto without detection or English takes the first", "auto", record({"de", "fr"}, false), "de"},
      {"unknown language on a detecting model", "ja", record({"en", "de"}, true), "auto"},
      {"zh-Hans shortened", "auto", record({"zh-Hans", "ja"}, false), "zh"},
      {"zh-Hant shortened", "auto", record({"zh-Hant"}, false), "zh"},
      {"zh-HK kept", "auto", record({"zh-HK", "ja"}, false), "zh-HK"},
      {"empty list passes through", "xx-YY", record({}, false), "xx-YY"},
      {"no record passes through", "de-AT", std::nullopt, "de-AT"},
      {"case-sensitive subtags", "EN", record({"de", "en"}, true), "auto"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_language_for_record(c.selected, c.record), c.expected) << c.name;
  }
}

struct FakeModels {
  std::map<std::string, catalog::ModelInfo, std::less<>> records;
  std::optional<catalog::ModelInfo> get_model_info(std::string_view id) const {
    const auto found = records.find(id);
    if (found == records.end()) return std::nullopt;
    return found->second;
  }
};

TEST(ResolveLanguageForModel, LooksTheRecordUpById) {
  FakeModels models;
  models.records["whisper"] = record({"en", "de"}, false);
  EXPECT_EQ(resolve_language_for_model("de-CH", models, "whisper"), "de");
  EXPECT_EQ(resolve_language_for_model("de-CH", models, "missing"), "de-CH");
}

struct ChooseCase {
  const char* name;
  bool translate;
  std::string language;
  std::vector<std::string> model_languages;
  bool can_translate;
  RunLanguageChoice expected;
};

TEST(ChooseRunLanguage, DecidesLanguageTargetAndTask) {
  const std::vector<ChooseCase> cases = {
      {"exact code", false, "de", {"en", "de"}, true, {"de", std::nullopt, false}},
      {"en-US not in a list of en", false, "en-US", {"en"}, false, {std::nullopt, std::nullopt, false}},
      {"auto is absent", false, "auto", {"en", "de"}, false, {std::nullopt, std::nullopt, false}},
      {"empty model list", false, "de", {}, false, {std::nullopt, std::nullopt, false}},
      {"case-sensitive", false, "EN", {"en"}, false, {std::nullopt, std::nullopt, false}},
      {"translate from de", true, "de", {"en", "de"}, true, {"de", "en", true}},
      {"translate with absent language", true, "auto", {"en", "de"}, true, {std::nullopt, "en", true}},
      {"translate from en stays transcription", true, "en", {"en", "de"}, true, {"en", std::nullopt, false}},
      {"model cannot translate", true, "de", {"en", "de"}, false, {"de", std::nullopt, false}},
      {"shortened zh reaches a zh-Hans model", false, "zh", {"zh-Hans", "en"}, false, {"zh-Hans", std::nullopt, false}},
      {"zh stays zh when listed", false, "zh", {"zh-Hans", "zh"}, false, {"zh", std::nullopt, false}},
      {"zh-HK is not a shortened code", false, "zh", {"zh-HK"}, false, {std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_run_language(c.translate, c.language, c.model_languages, c.can_translate), c.expected) << c.name;
  }
}

TEST(ChooseRunLanguage, ResolvedChineseOfANonDetectingModelIsSentToIt) {
  const auto resolved = resolve_language_for_record("auto", record({"zh-Hans", "ja"}, false));
  EXPECT_EQ(choose_run_language(false, resolved, {"zh-Hans", "ja"}, false).language, "zh-Hans");
}

struct ClassifyCase {
  const char* name;
  std::string selected;
  std::optional<std::string> requested;
  std::vector<std::string> model_languages;
  bool translated;
  LanguageSource expected;
};

TEST(ClassifyLanguageSource, LabelsWhereTheLanguageCameFrom) {
  const std::vector<ClassifyCase> cases = {
      {"translated", "de", "de", {"de"}, true, LanguageSource::translated_to_english()},
      {"auto selection, model asked de", "auto", "de", {"en", "de"}, false, LanguageSource::model_constrained("de")},
      {"selection de-CH, asked de", "de-CH", "de", {"en", "de"}, false, LanguageSource::user_selected("de")},
      {"alias selection", "nb", "no", {"no"}, false, LanguageSource::user_selected("no")},
      {"other selection", "fr", "de", {"de"}, false, LanguageSource::model_constrained("de")},
      {"case-sensitive", "EN", "en", {"en", "de"}, false, LanguageSource::model_constrained("en")},
      {"no request, one language", "auto", std::nullopt, {"ja"}, false, LanguageSource::model_constrained("ja")},
      {"no request, two languages", "auto", std::nullopt, {"en", "de"}, false, LanguageSource::unknown()},
      {"empty request", "de", "", {"en", "de"}, false, LanguageSource::unknown()},
      {"auto request", "de", "auto", {"en", "de"}, false, LanguageSource::unknown()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_language_source(c.selected, c.requested, c.model_languages, c.translated), c.expected)
        << c.name;
  }
}

TEST(LanguageSourceDebugText, NamesTheVariantAndQuotesItsLanguage) {
  EXPECT_EQ(debug_text(LanguageSource::user_selected("de")), "UserSelected(\"de\")");
  EXPECT_EQ(debug_text(LanguageSource::text_detected("zh-Hant")), "TextDetected(\"zh-Hant\")");
  EXPECT_EQ(debug_text(LanguageSource::translated_to_english()), "TranslatedToEnglish");
  EXPECT_EQ(debug_text(LanguageSource::unknown()), "Unknown");
}

}  // namespace
}  // namespace quorvel::managers::transcription
