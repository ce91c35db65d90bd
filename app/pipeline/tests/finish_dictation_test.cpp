// The finish of a dictation over fake neighbours: each outcome's effects and their order, the
// transcript failures and their notices, cancellation while the clean-up runs, speculation, and
// the end steps on every path, also when the task is aborted.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "finish_fixture.h"
#include "orvana/text/speculative_cleanup.h"

namespace quorvel::pipeline {
namespace {

using namespace std::chrono_literals;
using core::log::Level;
using orvana::DeliveryResult;
using orvana::TargetStatus;
using settings::SpeechProviderId;
using testing::ScriptedCleanupProvider;
namespace text = orvana::text;

// Spins until `condition` holds, for at most ten seconds of real time (a failure bound).
bool eventually(const std::function<bool()>& condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

class FinishDictationTest : public testing::FinishFixture {
 protected:
  std::int64_t history_rows() const { return query_int("SELECT COUNT(*) FROM transcription_history"); }
  std::uint64_t dictations_counted() const {
    std::uint64_t total = 0;
    for (const auto& [day, counts] : app_.state<orvana::UsageStore>()->days()) total += counts.dictations;
    return total;
  }
};

TEST_F(FinishDictationTest, ADeliveredTextEndsByItsDeliveryResult) {
  const struct {
    const char* name;
    DeliveryResult delivery;
    const char* outcome;
    std::optional<std::string> target_status;
    std::optional<std::string> error_kind;
    std::vector<std::string> notices;
    std::vector<std::string> events;
    bool overlay_hidden;
  } cases[] = {
      {"inserted", DeliveryResult::inserted(TargetStatus::Restored), "inserted", "Restored", std::nullopt, {},
       {"usage-updated", "orvana-session-finished"}, true},
      {"copied", DeliveryResult::copied("focuslost"), "copied_fallback", "focuslost", std::nullopt,
       {"orvana.notice.copied copied focuslost"}, {"usage-updated", "orvana-session-finished"}, false},
      {"copied after a terminal", DeliveryResult::copied("terminal_not_read"), "copied_fallback", "terminal_not_read",
       std::nullopt, {"orvana.notice.copiedTerminal copied terminal_not_read"}, {"usage-updated", "orvana-session-finished"},
       false},
      {"copied after a window nothing named", DeliveryResult::copied("unnamed_window_not_read"), "copied_fallback",
       "unnamed_window_not_read", std::nullopt, {"orvana.notice.copiedAnyWindow copied unnamed_window_not_read"},
       {"usage-updated", "orvana-session-finished"}, false},
      {"copied after a paste nothing confirmed", DeliveryResult::copied("unconfirmed"), "copied_fallback", "unconfirmed",
       std::nullopt, {"orvana.notice.copiedUnconfirmed copied unconfirmed"},
       {"usage-updated", "orvana-session-finished"}, false},
      {"failed", DeliveryResult::failed("no clipboard owner"), "error", std::nullopt, "insert:no clipboard owner",
       {"orvana.notice.insertFailed error no clipboard owner"}, {"orvana-session-finished"}, false},
  };
  std::int64_t rows = 0;
  std::uint64_t counted = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    sink_->clear();
    delivery = c.delivery;
    transcript_is("hello from the test");
    auto s = session();
    with_cleanup(s);

    const auto metrics = finish(std::move(s));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->outcome, c.outcome);
    EXPECT_EQ(metrics->target_status, c.target_status);
    EXPECT_EQ(metrics->error_kind, c.error_kind);
    EXPECT_EQ(metrics->transcript_chars, 19u);
    EXPECT_EQ(metrics->output_chars, 20u);
    EXPECT_EQ(metrics->speculation, "none");
    EXPECT_EQ(metrics->cleanup_fallback, std::nullopt);
    EXPECT_EQ(metrics->audio_ms, 1000u);
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(pipeline_events(), c.events) << "null payloads, usage before the session's end";
    EXPECT_EQ(called("overlay hidden"), c.overlay_hidden);
    EXPECT_TRUE(called("deliver Hello from the test. to gedit"));
    EXPECT_EQ(history_rows(), ++rows) << "saved before the delivery, whatever it gave";
    counted += c.delivery.kind == DeliveryResult::Kind::Failed ? 0 : 1;
    EXPECT_EQ(dictations_counted(), counted);
    const auto all = calls();
    const std::vector<std::string> tail(all.end() - 3, all.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"tray idle", "prewarm", "end"}));
    EXPECT_FALSE(orvana_->pipeline_busy.load());
    EXPECT_FALSE(orvana_->current_session());
  }
  const auto last = app_.state<orvana::UsageStore>()->last_dictation();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->said, "hello from the test");
  EXPECT_EQ(last->inserted, "Hello from the test.");
}

TEST_F(FinishDictationTest, TheStepsRunInOrder) {
  transcript_is("hello from the test");
  auto s = session();
  with_cleanup(s);
  finish(std::move(s));
  EXPECT_EQ(calls(), (std::vector<std::string>{"cleanup provider groq:llama", "stop transcribe 3",
                                               "route 16000 samples, 1 terms", "overlay processing",
                                               "deliver Hello from the test. to gedit", "overlay hidden", "tray idle",
                                               "prewarm", "end"}));
}

TEST_F(FinishDictationTest, ATranscriptFailurePicksItsNoticeAndKeepsWhatItCan) {
  const struct {
    const char* name;
    const char* kind;
    const char* partial;
    bool keep_failed;
    std::optional<std::string> clipboard_error;
    const char* notice;
    const char* clipboard;  // what was written, empty for nothing
    std::int64_t rows;
  } cases[] = {
      {"partial copied, audio saved", "network", "  some words  ", true, std::nullopt,
       "orvana.notice.speechFailedPartialCopied", "some words", 1},
      {"partial copied, not saved", "network", "  some words  ", false, std::nullopt,
       "orvana.notice.speechFailedPartialCopiedNotSaved", "some words", 0},
      {"no partial, audio saved", "timeout", " ", true, std::nullopt, "orvana.notice.speechFailedAudioSaved", "", 1},
      {"nothing", "local_transcription", "", false, std::nullopt, "orvana.notice.speechFailedNotSaved", "", 0},
      {"clipboard refused the partial", "network", "some words", false, "no owner",
       "orvana.notice.speechFailedNotSaved", "some words", 0},
      {"quota, audio saved", "quota", "some words", true, std::nullopt, "orvana.notice.speechQuotaAudioSaved",
       "some words", 1},
      {"quota, not saved", "quota", "", false, std::nullopt, "orvana.notice.speechQuota", "", 0},
      {"rejected key", "unauthorized", "", false, std::nullopt, "orvana.notice.speechAuthFailed", "", 0},
      {"missing key", "missing_api_key", "", false, std::nullopt, "orvana.notice.speechAuthFailed", "", 0},
      {"account refusal, not saved", "signin_required", "", false, std::nullopt,
       "orvana.notice.cloudUnavailableNotSaved", "", 0},
  };
  std::int64_t rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    sink_->clear();
    settings_.keep_failed_recordings = c.keep_failed;
    clipboard_error = c.clipboard_error;
    transcript_fails(c.kind, c.partial);

    const auto metrics = finish(session());
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->outcome, "error");
    EXPECT_EQ(metrics->error_kind, c.kind);
    EXPECT_EQ(notices(), std::vector<std::string>{std::string(c.notice) + " error " + c.kind});
    EXPECT_EQ(called(std::string("clipboard ") + c.clipboard), *c.clipboard != '\0');
    EXPECT_EQ(pipeline_events(), std::vector<std::string>{"history-updated"});
    rows += c.rows;
    EXPECT_EQ(history_rows(), rows);
    EXPECT_FALSE(called("overlay hidden")) << "the notice stays on the overlay";
    EXPECT_EQ(calls().back(), "end");
  }
  EXPECT_EQ(query_int("SELECT COUNT(*) FROM transcription_history WHERE file_name LIKE 'orvana-failed-%'"), rows);
  EXPECT_EQ(dictations_counted(), 0u);
}

TEST_F(FinishDictationTest, EveryFailureKeepsTheRecordingForARetryAndNamesItsReason) {
  const struct {
    const char* name;
    bool history_on;
    std::function<void(orvana::DictationSession&)> arrange;
    const char* outcome;
    std::string notice;
    bool delivered;  // the transcript was handed to the delivery
    // The kept recording's name begins so: the failed recordings' retention removes it (a
    // delivered text keeps its history entry).
    const char* recording = "orvana-failed-";
    DeliveryResult delivery = DeliveryResult::inserted(TargetStatus::Ready);
  } cases[] = {
      {"the local engine failed", true,
       [this](orvana::DictationSession&) { transcript_fails("local_transcription", ""); },
       "error", "orvana.notice.speechFailedAudioSaved error local_transcription", false},
      {"the engine stopped early and recognised nothing", false,
       [this](orvana::DictationSession&) { transcript_fails("truncated", ""); }, "error",
       "orvana.notice.speechFailedAudioSaved error truncated", false},
      {"speech gave no text", true, [this](orvana::DictationSession&) { transcript_is(" "); }, "error",
       "orvana.notice.speechFailedAudioSaved error nothing_recognised", false},
      {"the cloud stream broke after some words", true,
       [this](orvana::DictationSession&) { transcript_fails("network", "some words"); },
       "error", "orvana.notice.speechFailedPartialCopied error network", false},
      {"the cloud quota is used up", false,
       [this](orvana::DictationSession&) { transcript_fails("quota", ""); }, "error",
       "orvana.notice.speechQuotaAudioSaved error quota", false},
      {"the speech key was rejected", true,
       [this](orvana::DictationSession&) { transcript_fails("unauthorized", ""); }, "error",
       "orvana.notice.speechAuthFailedAudioSaved error unauthorized", false},
      {"the cloud account refused", false,
       [this](orvana::DictationSession&) { transcript_fails("hosted_blocked", ""); }, "error",
       "orvana.notice.cloudUnavailable error hosted_blocked", false},
      {"the engine stopped early", true,
       [this](orvana::DictationSession&) {
         transcript_is("hello from the");
         routed.incomplete = "repetition";
       },
       "inserted", "orvana.notice.transcriptIncompleteAudioSaved info repetition", true, "orvana-retry-"},
      {"the engine stopped early, not pasted", true,
       [this](orvana::DictationSession&) {
         transcript_is("hello from the");
         routed.incomplete = "repetition";
       },
       "copied_fallback", "orvana.notice.copiedIncompleteAudioSaved copied repetition", true, "orvana-retry-",
       DeliveryResult::copied("focuslost")},
      {"the engine stopped early, history off", false,
       [this](orvana::DictationSession&) {
         transcript_is("hello from the");
         routed.incomplete = "truncated";
       },
       "inserted", "orvana.notice.transcriptIncompleteAudioSaved info truncated", true},
      {"the clean-up failed", true,
       [this](orvana::DictationSession& s) {
         transcript_is("hello from the test");
         with_cleanup(s);
         provider->answer = [](const text::CleanupRequest&) {
           return text::CleanupResult(text::llm::LlmError::timeout());
         };
       },
       "inserted", "orvana.notice.cleanupFailed info timeout", true, "orvana-retry-"},
      {"the clean-up failed, history off", false,
       [this](orvana::DictationSession& s) {
         transcript_is("hello from the test");
         with_cleanup(s);
         provider->answer = [](const text::CleanupRequest&) {
           return text::CleanupResult(text::llm::LlmError::quota("slow down"));
         };
       },
       "inserted", "orvana.notice.cleanupFailed info quota", true},
      {"the clean-up failed, not pasted, history off", false,
       [this](orvana::DictationSession& s) {
         transcript_is("hello from the test");
         with_cleanup(s);
         provider->answer = [](const text::CleanupRequest&) {
           return text::CleanupResult(text::llm::LlmError::network("unreachable"));
         };
       },
       "copied_fallback", "orvana.notice.copiedCleanupFailed copied network", true, "orvana-failed-",
       DeliveryResult::copied("terminal_not_read")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_.clear();
    sink_->clear();
    routed = speech::RoutedTranscript{};
    delivery = c.delivery;
    settings_.history_enabled = c.history_on;
    settings_.keep_recordings = false;
    const std::int64_t recordings_before =
        query_int("SELECT COUNT(*) FROM transcription_history WHERE file_name IS NOT NULL AND file_name != ''");
    const std::string named_so = std::string("SELECT COUNT(*) FROM transcription_history WHERE file_name LIKE '") +
                                 c.recording + "%'";
    const std::int64_t named_before = query_int(named_so);
    auto s = session();
    c.arrange(s);

    const auto metrics = finish(std::move(s));
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->outcome, c.outcome);
    EXPECT_EQ(notices(), std::vector<std::string>{c.notice});
    EXPECT_EQ(query_int("SELECT COUNT(*) FROM transcription_history WHERE file_name IS NOT NULL AND file_name != ''"),
              recordings_before + 1)
        << "the recording is kept where History lists it";
    EXPECT_EQ(query_int(named_so), named_before + 1);
    EXPECT_EQ(called("deliver hello from the to gedit") || called("deliver hello from the test to gedit"),
              c.delivered);
    EXPECT_EQ(calls().back(), "end");
  }
}

TEST_F(FinishDictationTest, ATextLeftOnTheClipboardSaysItIsIncompleteAlsoWithoutItsAudio) {
  settings_.history_enabled = false;
  settings_.keep_failed_recordings = false;
  delivery = DeliveryResult::copied("auto_paste_off");
  transcript_is("hello from the");
  routed.incomplete = "truncated";
  const auto metrics = finish(session());
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->outcome, "copied_fallback");
  EXPECT_EQ(metrics->target_status, "auto_paste_off");
  EXPECT_EQ(notices(), std::vector<std::string>{"orvana.notice.copiedIncomplete copied truncated"});
  EXPECT_EQ(history_rows(), 0);
}

TEST_F(FinishDictationTest, AWhiteSpaceTranscriptOfARecordingWithoutSpeechEndsQuietly) {
  recorded = std::vector<float>(16000, 0.001f);
  transcript_is(" \n\u3000 ");
  auto s = session();
  with_cleanup(s);
  const auto metrics = finish(std::move(s));
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->outcome, "empty");
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(pipeline_events().empty());
  EXPECT_EQ(history_rows(), 0);
  EXPECT_TRUE(provider->requests().empty());
  const auto all = calls();
    const std::vector<std::string> tail(all.end() - 3, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"overlay hidden", "tray idle", "end"}));
}

TEST_F(FinishDictationTest, ACancelDuringTheCleanUpIsNoticedAtTheNextPoll) {
  transcript_is("hello from the test");
  auto s = session();
  with_cleanup(s);
  provider->hold = core::Notifier::create();
  const auto poll_due = clock_->now() + 25ms;
  auto running = start(std::move(s));
  ASSERT_TRUE(eventually([&] { return provider->requests().size() == 1; }));
  clock_->wait_for_deadline(poll_due);  // the clean-up's first poll
  ++generation;
  clock_->advance(24ms);
  EXPECT_FALSE(running.is_finished()) << "not before the poll";
  clock_->advance(1ms);
  running.wait();

  const auto metrics = last_metrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->outcome, "cancelled");
  EXPECT_TRUE(eventually([&] { return provider->ended() == 1; })) << "the request was dropped";
  for (const auto& call : calls()) EXPECT_NE(call.rfind("deliver", 0), 0u) << call;
  EXPECT_TRUE(notices().empty());
  EXPECT_TRUE(pipeline_events().empty());
  EXPECT_EQ(history_rows(), 0);
  const auto all = calls();
    const std::vector<std::string> tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"live stream finished", "overlay hidden", "tray idle", "end"}));
  EXPECT_TRUE(log_->contains(Level::Debug, "Dictation cancelled"));
}

TEST_F(FinishDictationTest, ACancelMeanwhileDiscardsTheTranscript) {
  transcript_is("hello from the test");
  on_route = [this] { ++generation; };
  const auto metrics = finish(session());
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->outcome, "cancelled");
  EXPECT_EQ(history_rows(), 0);
  EXPECT_TRUE(pipeline_events().empty());
}

TEST_F(FinishDictationTest, AHostedSessionIsFinishedOnceAfterItsCleanUpHoweverTheDictationEnds) {
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"delivered", [this] { transcript_is("hello"); }},
      {"failed", [this] { transcript_fails("network", ""); }},
      {"cancelled", [this] {
         transcript_is("hello");
         on_route = [this] { ++generation; };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    orvana::DictationSession hosted = session(SpeechProviderId::QuorvelCloud);
    with_cleanup(hosted);
    auto slot = std::make_shared<orvana::HostedSessionSlot>();
    hosted.hosted = orvana::HostedRequest{.token = "account", .idempotency_key = "app_1", .slot = slot};
    hosted.hosted_hold = std::make_shared<orvana::HostedSessionHold>(slot);
    slot->fill(orvana::HostedSession{.session_id = "s1"}, [this](std::string id) { note("finish " + id); });
    finish(std::move(hosted));
    const auto all = calls();
    EXPECT_EQ(std::count(all.begin(), all.end(), "finish s1"), 1);
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], "finish s1");
    EXPECT_EQ(all.back(), "end");
    on_route = nullptr;
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
}

// A cloud dictation whose stream left live text and a speculative clean-up behind.
class SpeculationTest : public FinishDictationTest {
 protected:
  void SetUp() override {
    FinishDictationTest::SetUp();
    settings_.speculative_cleanup = true;
    stream = std::make_shared<speech::SonioxDictationContext>(app_);
    stream->live_text = "hello from the stream";
    stream->speculative = std::make_shared<text::SpeculativeState>();
    cloud = session(SpeechProviderId::Soniox);
    with_cleanup(cloud);
    stream->cleanup_provider = provider;
    // The provider finalises 300 ms after the release.
    on_route = [this] { clock_->advance(300ms); };
  }
  orvana::DictationSession cloud;
};

TEST_F(SpeculationTest, TheSameFinalTextReusesTheSpeculativeAnswer) {
  transcript_is("hello from the stream");
  const auto metrics = finish(std::move(cloud));
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->speculation, "hit");
  EXPECT_EQ(metrics->speculation_head_start_ms, 300u);
  EXPECT_EQ(provider->requests(), std::vector<std::string>{"hello from the stream"}) << "asked once, at release";
  EXPECT_TRUE(called("deliver Hello from the stream. to gedit"));
  EXPECT_FALSE(called("cleanup provider groq:llama")) << "the stream's provider is used";
}

TEST_F(SpeculationTest, OneDifferentCharacterAsksAgain) {
  transcript_is("hello from the streams");
  const auto metrics = finish(std::move(cloud));
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->speculation, "miss");
  EXPECT_EQ(metrics->speculation_head_start_ms, std::nullopt);
  EXPECT_EQ(provider->requests(), (std::vector<std::string>{"hello from the stream", "hello from the streams"}));
  EXPECT_TRUE(called("deliver Hello from the streams. to gedit"));
}

TEST_F(SpeculationTest, ACancelIsNoticedWhileTheSpeculativeAnswerIsAwaited) {
  transcript_is("hello from the stream");
  provider->hold = core::Notifier::create();
  on_route = nullptr;
  const auto poll_due = clock_->now() + 25ms;
  auto running = start(std::move(cloud));
  clock_->wait_for_deadline(poll_due);  // the claim's first poll
  ++generation;
  clock_->advance(25ms);
  running.wait();
  const auto metrics = last_metrics();
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->outcome, "cancelled");
  EXPECT_TRUE(eventually([&] { return provider->ended() == 1; })) << "the speculative request was dropped";
  EXPECT_FALSE(called("deliver Hello from the stream. to gedit"));
}

TEST_F(FinishDictationTest, ACleanUpFailureInsertsTheTranscriptAndSaysSoOncePerReason) {
  settings_.perf_logging_enabled = true;
  const struct {
    text::llm::LlmError error;
    std::chrono::seconds later;
    bool notice;
  } runs[] = {
      {text::llm::LlmError::quota("slow down"), 0s, true},
      {text::llm::LlmError::quota("slow down"), 599s, false},
      {text::llm::LlmError::timeout(), 1s, true},
      {text::llm::LlmError::quota("slow down"), 1s, true},
  };
  for (const auto& run : runs) {
    calls_.clear();
    clock_->advance(run.later);
    transcript_is("hello from the test");
    auto s = session();
    with_cleanup(s);
    provider->answer = [error = run.error](const text::CleanupRequest&) { return text::CleanupResult(error); };
    const auto metrics = finish(std::move(s));
    ASSERT_TRUE(metrics);
    const std::string kind = run.error.variant() == text::llm::LlmError::Variant::Quota ? "quota" : "timeout";
    EXPECT_EQ(metrics->cleanup_fallback, "error:" + kind);
    EXPECT_EQ(metrics->outcome, "inserted");
    EXPECT_TRUE(called("deliver hello from the test to gedit"));
    EXPECT_EQ(notices(), run.notice ? std::vector<std::string>{"orvana.notice.cleanupFailed info " + kind}
                                    : std::vector<std::string>{});
  }
  EXPECT_TRUE(log_->contains(Level::Warn, "Text cleanup failed (quota); inserting the transcript instead"));
  std::ifstream lines(data_dir_ / "metrics" / "sessions.jsonl");
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find("\"outcome\":\"inserted\"") != std::string::npos;
  EXPECT_EQ(count, 4u) << "one metrics line per session with performance logging on";
}

TEST_F(FinishDictationTest, WithoutCleanUpTheTranscriptIsInsertedAsIs) {
  transcript_is("  push to github  ");
  const auto metrics = finish(session());
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->cleanup_fallback, "disabled");
  EXPECT_TRUE(called("deliver push to GitHub to gedit")) << "trimmed, with the glossary's spelling";
  EXPECT_FALSE(called("overlay processing"));
}

TEST_F(FinishDictationTest, AStopWithoutASessionOnlyEnds) {
  orvana_->pipeline_busy.store(true);
  spawn_finish_dictation(services_, context()).wait();
  EXPECT_TRUE(log_->contains(Level::Warn, "Stop without an active dictation session"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"live stream finished", "overlay hidden", "tray idle", "end"}));
  EXPECT_FALSE(last_metrics());
  EXPECT_TRUE(pipeline_events().empty());
  EXPECT_FALSE(orvana_->pipeline_busy.load());
}

TEST_F(FinishDictationTest, AnAbortedFinishStillDropsTheSessionAndEnds) {
  transcript_is("hello from the test");
  auto s = session(SpeechProviderId::Soniox);
  with_cleanup(s);
  settings_.speculative_cleanup = true;
  stream = std::make_shared<speech::SonioxDictationContext>(app_);
  stream->live_text = "hello from the stream";
  stream->speculative = std::make_shared<text::SpeculativeState>();
  stream->cleanup_provider = provider;
  provider->hold = core::Notifier::create();
  route_hold = core::Notifier::create();
  auto running = start(std::move(s));
  ASSERT_TRUE(eventually([&] { return called("route 16000 samples, 1 terms"); }));
  running.abort();
  EXPECT_THROW(running.wait(), core::JoinError);
  EXPECT_EQ(calls().back(), "end");
  EXPECT_FALSE(orvana_->pipeline_busy.load());
  EXPECT_TRUE(eventually([&] { return provider->ended() == 1; })) << "the speculative run went with the session";
  EXPECT_FALSE(last_metrics());
}

TEST_F(FinishDictationTest, NeighbourFailuresBecomeOutcomes) {
  stop_throws = true;
  transcript_fails("local_transcription", "");
  auto metrics = finish(session());
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->audio_ms, 0u);
  EXPECT_TRUE(called("route 0 samples, 1 terms")) << "a failed stop gives no samples";
  EXPECT_EQ(notices(), std::vector<std::string>{"orvana.notice.speechFailedNotSaved error local_transcription"});
  EXPECT_EQ(history_rows(), 0) << "no audio to keep";

  stop_throws = false;
  deliver_throws = true;
  calls_.clear();
  transcript_is("hello from the test");
  metrics = finish(session());
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->outcome, "error");
  EXPECT_EQ(metrics->error_kind, "insert:join");
  EXPECT_EQ(notices(), std::vector<std::string>{"orvana.notice.insertFailed error join"});
  EXPECT_EQ(dictations_counted(), 0u);
}

TEST_F(FinishDictationTest, ThePressToRecordingTimeIsWhenTheMicrophoneBecameReady) {
  transcript_is("hello from the test");
  auto s = session();
  s.recording_started_at = s.started_at + 85ms;

  const auto metrics = finish(std::move(s));

  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->press_to_recording_ms, 85u);
}

TEST_F(FinishDictationTest, TheInsertTimeIsThePasteKeystrokeWhenItBelongsToThisDelivery) {
  const struct {
    DeliveryResult delivery;
    std::chrono::milliseconds chord_after_release;
    std::uint64_t release_to_insert_ms;
  } cases[] = {
      {DeliveryResult::inserted(TargetStatus::Ready), 30ms, 30},
      {DeliveryResult::inserted(TargetStatus::Ready), -5ms, 40},  // an earlier paste's keystroke
      {DeliveryResult::copied("gone"), 30ms, 40},
  };
  for (const auto& c : cases) {
    delivery = c.delivery;
    transcript_is("hello from the test");
    const auto released = clock_->now();
    on_deliver = [this, released, &c] {
      chord_time = released + c.chord_after_release;
      clock_->advance(40ms);
    };
    auto running = spawn_finish_dictation(services_, [&] {
      orvana_->store_session(session());
      return context();
    }());
    running.wait();
    const auto metrics = last_metrics();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->release_to_insert_ms, c.release_to_insert_ms);
  }
}

}  // namespace
}  // namespace quorvel::pipeline
