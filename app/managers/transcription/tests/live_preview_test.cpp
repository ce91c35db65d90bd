// The live-preview worker and the cloud-stream bridge over the fake supervisor.

#include <gtest/gtest.h>

#include "core/events.h"
#include "core/log_capture.h"
#include "support/manager_fixture.h"

namespace quorvel::managers::transcription::testing {
namespace {

using namespace std::chrono_literals;
namespace es = engine_supervisor;
namespace qlog = core::log;

class LivePreview : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    supervisor_.loaded_info.capabilities.supports_streaming = true;
    supervisor_.loaded_info.capabilities.languages = {"en", "de", "yue"};
    add_worker_model("streamer");
    start();
  }

  void load() { ASSERT_TRUE(manager_->load_model("streamer")); }

  // Takes the tap's sender and asks the worker for its result.
  LiveFinalizeReply finalize() {
    auto sender = manager_->take_stream_sender();
    EXPECT_TRUE(sender);
    auto [reply, answer] = core::oneshot<LiveFinalizeReply>();
    sender->send(LiveStreamMessage{LiveStreamMessage::Finalize{std::move(reply)}});
    return answer.recv_blocking();
  }
  CloudFinishReply finalize_cloud() {
    auto sender = manager_->take_stream_sender();
    EXPECT_TRUE(sender);
    auto [reply, answer] = core::oneshot<CloudFinishReply>();
    sender->send(LiveStreamMessage{LiveStreamMessage::FinalizeCloud{std::move(reply)}});
    return answer.recv_blocking();
  }
  void push_blocks(int count, std::size_t samples = 160) {
    const std::vector<float> block(samples, 0.1f);
    for (int i = 0; i < count; ++i) manager_->stream_tap()->push_samples(block);
  }
  std::vector<std::string> stream_kinds() {
    std::vector<std::string> out;
    for (const auto& kind : supervisor_.kinds()) {
      if (kind != "Load" && kind != "Unload") out.push_back(kind);
    }
    return out;
  }
  std::size_t stream_text_events() {
    app_.events().flush();
    return events_->events_named("stream-text-event").size();
  }
};

TEST_F(LivePreview, BlocksReachTheStreamInOrderBeforeItsFinalize) {
  load();
  supervisor_.on_feed = [](const FakeSupervisor::Received& r) -> std::optional<es::StreamEvent> {
    es::StreamEvent event;
    event.text = es::StreamText{"hi", "h", "i"};
    event.update.revision = static_cast<std::int32_t>(r.samples.size());
    return event;
  };
  manager_->start_stream();
  supervisor_.wait_for_commands(2);  // load, begin
  push_blocks(5);
  const LiveFinalizeReply reply = finalize();
  manager_->wait_for_stream_worker();

  EXPECT_EQ(stream_kinds(),
            (std::vector<std::string>{"StreamBegin", "Feed", "Feed", "Feed", "Feed", "Feed", "Finalize"}));
  const auto received = supervisor_.received();
  const auto& begin = received[1];
  EXPECT_EQ(begin.options->task, es::RunTask::Transcribe);
  EXPECT_EQ(begin.options->timestamps, es::TimestampKind::Auto);
  EXPECT_EQ(*begin.stream_options, es::StreamOptions{});
  for (std::size_t i = 2; i < 7; ++i) EXPECT_EQ(received[i].stream_id, begin.stream_id);
  ASSERT_TRUE(std::holds_alternative<LiveFinalizeReply::Done>(reply.value));
  EXPECT_EQ(std::get<LiveFinalizeReply::Done>(reply.value).result.text, "hello world");
  EXPECT_EQ(stream_text_events(), 5u);
  EXPECT_FALSE(manager_->live_stream_active());
  EXPECT_TRUE(log_->contains(qlog::Level::Info, "Live streaming transcription started (model 'streamer', backend 'CPU')"));
}

TEST_F(LivePreview, ASecondStartLeavesTheRunningWorkerAlone) {
  load();
  manager_->start_stream();
  supervisor_.wait_for_commands(2);
  manager_->start_stream();
  EXPECT_TRUE(log_->contains(qlog::Level::Warn, "start_stream called while a stream worker is already active"));
  push_blocks(1);
  const LiveFinalizeReply reply = finalize();
  EXPECT_TRUE(std::holds_alternative<LiveFinalizeReply::Done>(reply.value));
  EXPECT_EQ(stream_kinds(), (std::vector<std::string>{"StreamBegin", "Feed", "Finalize"}));
}

TEST_F(LivePreview, WithoutAStreamingModelTheTapClosesAndFinalizeIsUnavailable) {
  struct Case {
    const char* name;
    bool loaded;
    bool streaming;
    const char* info_line;
  };
  const std::vector<Case> cases = {
      {"no model", false, true,
       "Live preview: model '' is not a loaded zelcor-engine model; streaming is unavailable, using batch transcription"},
      {"no streaming", true, false,
       "Live preview: model 'streamer' arch='parakeet' variant='' supports_streaming=false supports_translate=false "
       "languages=[\"en\", \"de\", \"yue\"]"},
  };
  for (const Case& c : cases) {
    supervisor_.loaded_info.capabilities.supports_streaming = c.streaming;
    if (c.loaded) load();
    // The worker waits while a load runs, so the request is queued before it looks at the model.
    ASSERT_TRUE(manager_->loading()->try_set());
    manager_->start_stream();
    auto sender = manager_->take_stream_sender();
    ASSERT_TRUE(sender);
    auto [request, answer] = core::oneshot<LiveFinalizeReply>();
    sender->send(LiveStreamMessage{LiveStreamMessage::Finalize{std::move(request)}});
    EXPECT_FALSE(answer.try_recv().has_value()) << c.name;
    manager_->loading()->clear();
    const LiveFinalizeReply reply = answer.recv_blocking();
    manager_->wait_for_stream_worker();
    EXPECT_TRUE(std::holds_alternative<LiveFinalizeReply::Unavailable>(reply.value)) << c.name;
    EXPECT_FALSE(manager_->stream_tap()->active()) << c.name;
    EXPECT_TRUE(log_->contains(qlog::Level::Info, c.info_line)) << c.name;
  }
  EXPECT_EQ(stream_kinds(), std::vector<std::string>{});
  EXPECT_EQ(stream_text_events(), 0u);
}

TEST_F(LivePreview, AFailedBeginDrainsTheBlocksAndFinalizeIsUnavailable) {
  load();
  supervisor_.on_stream_begin = [](const FakeSupervisor::Received&) -> es::StreamBeginReply {
    return es::SupervisorError::failure("begin refused");
  };
  manager_->start_stream();
  supervisor_.wait_for_commands(2);
  push_blocks(3);
  const LiveFinalizeReply reply = finalize();
  EXPECT_TRUE(std::holds_alternative<LiveFinalizeReply::Unavailable>(reply.value));
  EXPECT_TRUE(log_->contains(qlog::Level::Error, "Failed to begin stream: begin refused"));
  EXPECT_EQ(stream_kinds(), (std::vector<std::string>{"StreamBegin"}));
}

TEST_F(LivePreview, CloudFinalizeOrAClosedChannelResetsTheStream) {
  load();
  for (const bool cloud : {true, false}) {
    const std::size_t before = supervisor_.received().size();
    manager_->start_stream();
    supervisor_.wait_for_commands(before + 1);
    if (cloud) {
      const CloudFinishReply reply = finalize_cloud();
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().error, SpeechProviderError::other("no cloud stream is active"));
    } else {
      manager_->take_stream_sender();  // dropped: the channel closes
    }
    supervisor_.wait_for_commands(before + 2);
    manager_->wait_for_stream_worker();
    const auto received = supervisor_.received();
    EXPECT_EQ(received.back().kind, "Reset");
    EXPECT_EQ(received.back().stream_id, received[before].stream_id);
    EXPECT_TRUE(received.back().cancelled_at_reset);
  }
}

TEST_F(LivePreview, CancelResetsTheStreamAndClearsTheFlag) {
  load();
  manager_->start_stream();
  supervisor_.wait_for_commands(2);
  manager_->cancel_stream();
  supervisor_.wait_for_commands(3);
  // The worker may mark the stream active once its begin is answered; it clears the mark as it ends.
  manager_->wait_for_stream_worker();
  EXPECT_EQ(stream_kinds(), (std::vector<std::string>{"StreamBegin", "Reset"}));
  EXPECT_FALSE(manager_->live_stream_active());
  EXPECT_FALSE(manager_->take_stream_sender());
}

TEST_F(LivePreview, AnUnknownSourceTakesTheLanguageTheModelReportsAtTheEnd) {
  supervisor_.loaded_info.capabilities.supports_language_detect = true;
  load();
  change_settings([](settings::AppSettings& s) { s.selected_language = "auto"; });
  struct Case {
    std::optional<std::string> reported;
    LanguageSource expected;
  };
  const std::vector<Case> cases = {{"de", LanguageSource::model_detected("de")},
                                   {"auto", LanguageSource::unknown()},
                                   {"", LanguageSource::unknown()},
                                   {std::nullopt, LanguageSource::unknown()}};
  for (const Case& c : cases) {
    supervisor_.on_finalize = [&](const FakeSupervisor::Received& r) -> es::FinalizeReply {
      EXPECT_TRUE(r.want_language);
      es::StreamFinal final_text;
      final_text.text.full = "héllo";
      final_text.language = c.reported;
      return es::FinalizeReply{final_text};
    };
    const std::size_t before = supervisor_.received().size();
    manager_->start_stream();
    supervisor_.wait_for_commands(before + 1);
    const LiveFinalizeReply reply = finalize();
    manager_->wait_for_stream_worker();
    ASSERT_TRUE(std::holds_alternative<LiveFinalizeReply::Done>(reply.value));
    const auto& result = std::get<LiveFinalizeReply::Done>(reply.value).result;
    EXPECT_EQ(result.language_source, c.expected) << c.reported.value_or("(none)");
    EXPECT_EQ(result.model_languages, (std::vector<std::string>{"en", "de", "yue"}));
  }
  EXPECT_TRUE(log_->contains(
      qlog::Level::Info,
      "Live preview finalized in 0.00s model compute for 0.00s streamed audio (0.00x real-time): input_received=0.00s, "
      "committed_audio=0.00s, buffered=0ms, revision=0, 0 frames fed, 0 updates emitted, 5 chars"));
}

TEST_F(LivePreview, FinalizeOutcomesOfTheSupervisor) {
  load();
  struct Case {
    const char* name;
    std::function<es::FinalizeReply(const FakeSupervisor::Received&)> on_finalize;
    LiveFinalizeReply expected;
    const char* log_line;
    qlog::Level level;
  };
  const std::vector<Case> cases = {
      {"cancelled",
       [](const FakeSupervisor::Received&) { return es::FinalizeReply{es::FinalizeReply::Cancelled{}}; },
       LiveFinalizeReply{LiveFinalizeReply::Stopped{"transcription was cancelled"}},
       "Live transcription finalize stopped: transcription was cancelled", qlog::Level::Info},
      {"failed", [](const FakeSupervisor::Received&) { return es::FinalizeReply{es::FinalizeReply::NoResult{}}; },
       LiveFinalizeReply{LiveFinalizeReply::Unavailable{}},
       "Live transcription could not be finalized; falling back to batch transcription", qlog::Level::Error},
  };
  for (const Case& c : cases) {
    supervisor_.on_finalize = c.on_finalize;
    const std::size_t before = supervisor_.received().size();
    manager_->start_stream();
    supervisor_.wait_for_commands(before + 1);
    EXPECT_EQ(finalize(), c.expected) << c.name;
    manager_->wait_for_stream_worker();
    EXPECT_TRUE(log_->contains(c.level, c.log_line)) << c.name;
    EXPECT_EQ(supervisor_.received().back().kind, "Finalize") << c.name;  // no reset after a finalize
  }
}

TEST_F(LivePreview, TranslationIsLeftToTheBatchRun) {
  supervisor_.loaded_info.capabilities.supports_translate = true;
  load();
  change_settings([](settings::AppSettings& s) {
    s.translate_to_english = true;
    s.selected_language = "de";
  });
  manager_->start_stream();
  supervisor_.wait_for_commands(2);
  const auto begin = supervisor_.received()[1];
  EXPECT_EQ(begin.options->task, es::RunTask::Transcribe);
  EXPECT_EQ(begin.options->target_language, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<LiveFinalizeReply::Unavailable>(finalize().value));
  manager_->wait_for_stream_worker();
  supervisor_.wait_for_commands(3);  // load, begin and the reset, which the fake records on its own thread
  EXPECT_EQ(supervisor_.received().back().kind, "Reset");
}

TEST_F(LivePreview, CantoneseWithTraditionalScriptStartsInTheHongKongForm) {
  load();
  change_settings([](settings::AppSettings& s) {
    s.selected_language = "yue";
    s.chinese_script = settings::ChineseScript::Traditional;
  });
  supervisor_.on_feed = [](const FakeSupervisor::Received&) -> std::optional<es::StreamEvent> {
    es::StreamEvent event;
    event.text = es::StreamText{"里面", "里面", ""};
    return event;
  };
  manager_->start_stream();
  supervisor_.wait_for_commands(2);
  push_blocks(1);
  finalize();
  app_.events().flush();
  const auto events = events_->events_named("stream-text-event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["committed"], "裏面");
}

class CloudBridge : public ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    start();
  }
  core::Receiver<CloudSessionInput> start_bridge() {
    auto [sender, receiver] = core::unbounded_channel<CloudSessionInput>();
    manager_->start_cloud_stream(CloudAudioFeeder(std::move(sender), 1s));
    return std::move(receiver);
  }
};

TEST_F(CloudBridge, ForwardsAudioAndAnswersTheCloudFinalize) {
  auto session = start_bridge();
  EXPECT_TRUE(manager_->live_stream_active());
  manager_->stream_tap()->push_samples(std::vector<float>(1600, 0.2f));
  std::thread session_task([&] {
    auto audio = session.recv_blocking();
    EXPECT_EQ(std::get<CloudSessionInput::Audio>(audio->value).pcm.size(), 3200u);
    auto finish = session.recv_blocking();
    std::move(std::get<CloudSessionInput::Finish>(finish->value).reply).send(CloudStreamFinal{"cloud text", 0});
  });
  auto sender = manager_->take_stream_sender();
  auto [reply, answer] = core::oneshot<CloudFinishReply>();
  sender->send(LiveStreamMessage{LiveStreamMessage::FinalizeCloud{std::move(reply)}});
  const CloudFinishReply result = answer.recv_blocking();
  session_task.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result.value().text, "cloud text");
  manager_->wait_for_stream_worker();
  EXPECT_FALSE(manager_->live_stream_active());
}

TEST_F(CloudBridge, ALocalFinalizeIsUnavailableAndCancelsTheSession) {
  auto session = start_bridge();
  auto sender = manager_->take_stream_sender();
  auto [reply, answer] = core::oneshot<LiveFinalizeReply>();
  sender->send(LiveStreamMessage{LiveStreamMessage::Finalize{std::move(reply)}});
  EXPECT_TRUE(std::holds_alternative<LiveFinalizeReply::Unavailable>(answer.recv_blocking().value));
  auto message = session.recv_blocking();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<CloudSessionInput::Cancel>(message->value));
}

TEST_F(CloudBridge, AStartWhileAWorkerRunsCancelsTheNewFeeder) {
  auto first = start_bridge();
  auto second = start_bridge();
  EXPECT_TRUE(log_->contains(qlog::Level::Warn, "start_cloud_stream called while a stream worker is already active"));
  auto message = second.recv_blocking();
  ASSERT_TRUE(message);
  EXPECT_TRUE(std::holds_alternative<CloudSessionInput::Cancel>(message->value));
  manager_->cancel_stream();
  auto cancelled = first.recv_blocking();
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(std::holds_alternative<CloudSessionInput::Cancel>(cancelled->value));
}

}  // namespace
}  // namespace quorvel::managers::transcription::testing
