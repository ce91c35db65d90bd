#include "managers/transcription/text/chinese_script_conversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "managers/transcription/text/chinese_variant.h"

namespace quorvel::managers::transcription {
namespace {

using settings::ChineseScript;
namespace qlog = core::log;

struct ConversionCase {
  const char* name;
  bool hong_kong;
  ChineseScript script;
  std::string text;
  std::string expected;
};

TEST(ConvertChineseScript, UsesTheTableOfTheScriptAndVariant) {
  const std::vector<ConversionCase> cases = {
      // Taiwan phrases become mainland ones only with tw2sp.
      {"tw2sp", false, ChineseScript::Simplified, "軟體和滑鼠", "软件和鼠标"},
      {"hk2s", true, ChineseScript::Simplified, "軟體和滑鼠", "软体和滑鼠"},
      // 里面/着急: Taiwan writes 裡面/著急, Hong Kong 裏面/着急.
      {"s2tw", false, ChineseScript::Traditional, "里面的人着急", "裡面的人著急"},
      {"s2hk", true, ChineseScript::Traditional, "里面的人着急", "裏面的人着急"},
      {"as transcribed", false, ChineseScript::AsTranscribed, "里面 軟體", "里面 軟體"},
      {"latin text untouched", false, ChineseScript::Traditional, "hello 123", "hello 123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert_chinese_script(c.text, c.hong_kong, c.script), c.expected) << c.name;
  }
}

TEST(ConversionTable, PicksByScriptAndHongKongFlag) {
  EXPECT_EQ(conversion_table(ChineseScript::Simplified, false), ConversionTable::Tw2sp);
  EXPECT_EQ(conversion_table(ChineseScript::Simplified, true), ConversionTable::Hk2s);
  EXPECT_EQ(conversion_table(ChineseScript::Traditional, false), ConversionTable::S2tw);
  EXPECT_EQ(conversion_table(ChineseScript::Traditional, true), ConversionTable::S2hk);
  EXPECT_EQ(conversion_table(ChineseScript::AsTranscribed, true), std::nullopt);
}

TEST(ScriptConverters, AConverterThatCannotBeCreatedIsReportedOnceAndLeavesTextUnchanged) {
  auto capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(capture);
  ScriptConverters converters(opencc_converter_factory("/nonexistent/opencc"));

  EXPECT_EQ(converters.convert("里面", false, ChineseScript::Traditional), "里面");
  EXPECT_EQ(converters.convert("里面", false, ChineseScript::Traditional), "里面");
  const auto errors = capture->messages(qlog::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("'s2tw' could not be initialised"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("keeps its script"), std::string::npos) << errors[0];
}

class UpperCaseConverter final : public ScriptConverter {
 public:
  std::string convert(std::string_view text) const override { return "[" + std::string(text) + "]"; }
};

TEST(ScriptConverters, CreatesEachConverterOnceOnFirstUseEvenConcurrently) {
  std::atomic<int> created{0};
  std::vector<ConversionTable> tables;
  std::mutex tables_mutex;
  ScriptConverters converters([&](ConversionTable table) -> std::unique_ptr<ScriptConverter> {
    ++created;
    std::lock_guard lock(tables_mutex);
    tables.push_back(table);
    return std::make_unique<UpperCaseConverter>();
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { EXPECT_EQ(converters.convert("x", true, ChineseScript::Simplified), "[x]"); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(tables, std::vector<ConversionTable>{ConversionTable::Hk2s});
}

TEST(ScriptConverters, AFactoryFaultIsContainedLikeAFailedCreation) {
  auto capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(capture);
  ScriptConverters converters([](ConversionTable) -> std::unique_ptr<ScriptConverter> { throw 42; });
  EXPECT_EQ(converters.convert("软件", false, ChineseScript::Simplified), "软件");
  EXPECT_EQ(capture->messages(qlog::Level::Error).size(), 1u);
}

TEST(ChineseVariant, ClassifiesByPrimarySubtag) {
  const std::vector<std::pair<std::string, ChineseVariant>> cases = {
      {"zh", ChineseVariant::Mandarin},      {"ZH", ChineseVariant::Mandarin},
      {"zh-TW", ChineseVariant::Mandarin},   {"zh_Hant", ChineseVariant::Mandarin},
      {"yue", ChineseVariant::Cantonese},    {"Yue-HK", ChineseVariant::Cantonese},
      {"ja", ChineseVariant::NotChinese},    {"", ChineseVariant::NotChinese},
      {"zho", ChineseVariant::NotChinese},   {"-zh", ChineseVariant::NotChinese},
  };
  for (const auto& [code, variant] : cases) EXPECT_EQ(chinese_variant(code), variant) << code;
}

}  // namespace
}  // namespace quorvel::managers::transcription
