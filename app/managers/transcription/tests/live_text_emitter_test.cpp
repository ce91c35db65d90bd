// The live text emitter: script decisions, conversion, events and the perf line.

#include "managers/transcription/live/live_text_emitter.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/app_handle.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_capture.h"

namespace quorvel::managers::transcription {
namespace {

using namespace std::chrono_literals;
using settings::ChineseScript;
namespace es = engine_supervisor;
namespace qlog = core::log;

// Answers one fixed language for every text and counts its calls.
class TextCollectingDetector final : public TextLanguageDetector {
 public:
  explicit TextCollectingDetector(std::optional<std::string> language) : language_(std::move(language)) {}
  std::optional<std::string> detect(std::string_view text, const std::vector<std::string>&) const override {
    texts.emplace_back(text);
    return language_;
  }
  mutable std::vector<std::string> texts;

 private:
  std::optional<std::string> language_;
};

es::StreamEvent text_update(std::string committed, std::string tentative) {
  es::StreamEvent event;
  event.text = es::StreamText{committed + tentative, std::move(committed), std::move(tentative)};
  event.elapsed = 10ms;
  return event;
}

TEST(ScriptForm, FollowsThePrimarySubtag) {
  const std::vector<std::pair<std::optional<std::string_view>, ScriptForm>> cases = {
      {"zh-Hant", ScriptForm::Standard}, {"ZH_TW", ScriptForm::Standard},     {"zh", ScriptForm::Standard},
      {"yue-HK", ScriptForm::HongKong},  {"en", ScriptForm::Undecided},       {"", ScriptForm::Undecided},
      {"zhx", ScriptForm::Undecided},    {std::nullopt, ScriptForm::Undecided}};
  for (const auto& [code, form] : cases) EXPECT_EQ(script_form_of(code), form) << code.value_or("(none)");
}

class LiveTextEmitterTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.events().add_window_sink(events_); }

  LiveTextEmitter emitter(LiveTextEmitterConfig config, const TextLanguageDetector& detector) {
    stats_->stats.last_perf_log = clock_->now();
    return LiveTextEmitter(app_, stats_, std::move(config), detector);
  }
  std::vector<std::pair<std::string, std::string>> emitted() {
    app_.events().flush();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& event : events_->events_named(std::string(kStreamTextEvent))) {
      out.emplace_back(event.payload["committed"].get<std::string>(), event.payload["tentative"].get<std::string>());
    }
    return out;
  }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create({.clock = clock_});
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<SharedLivePreviewStats> stats_ = std::make_shared<SharedLivePreviewStats>();
};

TEST_F(LiveTextEmitterTest, DetectsOnceTheTextHasSixCharactersThenConvertsEveryUpdate) {
  TextCollectingDetector detector("zh");
  auto live = emitter({{"zh", "en"}, ChineseScript::Simplified, ScriptForm::Undecided, true}, detector);
  live.on_update(text_update("這是", ""));
  live.on_update(text_update("這是一", "個測"));
  live.on_update(text_update("這是一個測", "試"));
  live.on_update(text_update("這是一個測試", "們"));

  EXPECT_EQ(detector.texts, (std::vector<std::string>{"這是一個測試"}));
  EXPECT_EQ(live.script_form(), ScriptForm::Standard);
  EXPECT_EQ(emitted(), (std::vector<std::pair<std::string, std::string>>{
                           {"這是", ""}, {"這是一", "個測"}, {"这是一个测", "试"}, {"这是一个测试", "们"}}));
}

TEST_F(LiveTextEmitterTest, TextOfAnotherLanguageKeepsDetecting) {
  TextCollectingDetector detector("en");
  auto live = emitter({{"zh", "en"}, ChineseScript::Simplified, ScriptForm::Undecided, true}, detector);
  live.on_update(text_update("hello world", ""));
  live.on_update(text_update("hello world", " again"));
  EXPECT_EQ(detector.texts.size(), 2u);
  EXPECT_EQ(live.script_form(), ScriptForm::Undecided);
  EXPECT_EQ(emitted(), (std::vector<std::pair<std::string, std::string>>{{"hello world", ""},
                                                                         {"hello world", " again"}}));
}

TEST_F(LiveTextEmitterTest, ADecidedFormConvertsWithItsTablesAndNeverDetects) {
  TextCollectingDetector detector("en");
  auto hong_kong = emitter({{"yue"}, ChineseScript::Traditional, ScriptForm::HongKong, true}, detector);
  hong_kong.on_update(text_update("里面", "的人着急"));
  auto standard = emitter({{"zh"}, ChineseScript::Traditional, ScriptForm::Standard, true}, detector);
  standard.on_update(text_update("里面", "的人着急"));
  EXPECT_TRUE(detector.texts.empty());
  EXPECT_EQ(emitted(), (std::vector<std::pair<std::string, std::string>>{{"裏面", "的人着急"}, {"裡面", "的人著急"}}));
}

TEST_F(LiveTextEmitterTest, EveryUpdateWithTextIsEmittedAndOthersOnlyCount) {
  TextCollectingDetector detector(std::nullopt);
  auto live = emitter({{"en"}, ChineseScript::AsTranscribed, ScriptForm::Undecided, false}, detector);
  live.on_update(text_update("same", ""));
  live.on_update(text_update("same", ""));
  es::StreamEvent figures_only;
  figures_only.elapsed = 5ms;
  figures_only.update.revision = 7;
  figures_only.update.input_received_ms = 1500;
  figures_only.update.audio_committed_ms = 900;
  figures_only.update.buffered_ms = 600;
  live.on_update(figures_only);

  EXPECT_EQ(emitted().size(), 2u);
  const LivePreviewStats& stats = stats_->stats;
  EXPECT_EQ(stats.updates_emitted, 2u);
  EXPECT_EQ(stats.compute_time, 25ms);
  EXPECT_EQ(stats.revision, 7u);
  EXPECT_EQ(stats.input_received_ms, 1500);
  EXPECT_EQ(stats.audio_committed_ms, 900);
  EXPECT_EQ(stats.buffered_ms, 600);
  EXPECT_TRUE(detector.texts.empty());
}

TEST_F(LiveTextEmitterTest, WritesAPerfLineAtMostEveryFiveSeconds) {
  auto log = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached(log);
  TextCollectingDetector detector(std::nullopt);
  auto live = emitter({{"en"}, ChineseScript::AsTranscribed, ScriptForm::Undecided, false}, detector);
  stats_->stats.samples_fed = 80000;
  stats_->stats.blocks_fed = 50;
  for (int second = 1; second <= 12; ++second) {
    clock_->advance(1s);
    live.on_update(text_update("x", ""));
  }
  const auto lines = log->messages(qlog::Level::Debug);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "Live preview perf: 5.00s streamed audio, 0.05s model compute (100.00x real-time), input_received=0.00s, "
            "committed_audio=0.00s, buffered=0ms, revision=0, 50 frames fed, 5 updates emitted");
  EXPECT_EQ(lines[1],
            "Live preview perf: 5.00s streamed audio, 0.10s model compute (50.00x real-time), input_received=0.00s, "
            "committed_audio=0.00s, buffered=0ms, revision=0, 50 frames fed, 10 updates emitted");
}

}  // namespace
}  // namespace quorvel::managers::transcription
