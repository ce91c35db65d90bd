// Replaying a saved dictation: the checks before any transcription, the provider paths with their
// fallbacks, and what is written back into the row.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "audio/wav/save_wav_file.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "core/json_write.h"
#include "history_replay/history_replay.h"
#include "history_replay/soniox_replay.h"
#include "managers/history/history_settings.h"
#include "orvana/state/orvana_state.h"
#include "route_fixture.h"
#include "speech/soniox_protocol.h"

namespace quorvel::history_replay {
namespace {

using namespace std::chrono_literals;
using managers::history::HistoryManager;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;
using net::testing::WebSocketMessage;
using net::testing::WebSocketScript;
using net::testing::WebSocketTurn;
using settings::SpeechProviderId;

namespace es = engine_supervisor;
namespace mt = managers::transcription;

// A cloud relay that answers the finalize request with `frame`.
WebSocketScript relay_answering(std::string frame) {
  return WebSocketScript{.refuse = {}, .greeting = {}, .on_message = {},
                         .respond = [frame](const WebSocketMessage& m) -> WebSocketTurn {
                           if (m.text && m.data == speech::kFinalizeMessage) return {{frame}};
                           return {};
                         }};
}

class HistoryReplayTest : public speech::testing::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    app_.set_paths({.app_data_dir = [dir = root_ / "data"] { return dir; }});
    history_ = HistoryManager::create(app_, [this] { return settings::load_settings(app_); });
    server_.websocket_route("/ws", WebSocketScript{.refuse = {}, .greeting = {}, .on_message = {},
                                                   .respond = [](const WebSocketMessage& m) -> WebSocketTurn {
                                                     if (m.text && m.data == speech::kFinalizeMessage) {
                                                       return {{R"({"tokens":[{"text":"from soniox","is_final":true,)"
                                                                R"("start_ms":0,"end_ms":300},)"
                                                                R"({"text":"<fin>","is_final":true}]})"}};
                                                     }
                                                     return {};
                                                   }});
    server_.websocket_route("/relay", relay_answering(R"({"tokens":[{"text":"from the cloud","is_final":true,)"
                                                      R"("start_ms":0,"end_ms":300},)"
                                                      R"({"text":"<fin>","is_final":true}]})"));
    server_.websocket_route("/relay-silent", relay_answering(R"({"tokens":[{"text":"<fin>","is_final":true}]})"));
    server_.websocket_route("/relay-refusing",
                            WebSocketScript{.refuse = [](const RecordedRequest&) -> std::optional<ScriptedReply> {
                                              return ScriptedReply::json(401, "{}");
                                            },
                                            .greeting = {}, .on_message = {}, .respond = {}});
    soniox_ = soniox_at("/ws");
    relay_ = soniox_at("/relay");
    change_settings([](settings::AppSettings& s) {
      s.privacy_consent_version = 2;
      s.cleanup_enabled = false;
      s.recording_retention_period = settings::RecordingRetentionPeriod::Never;
    });
  }

  std::shared_ptr<speech::SonioxClient> soniox_at(const std::string& path) {
    return speech::new_soniox_client("ws://127.0.0.1:" + std::to_string(server_.port()) + path,
                                     speech::SocketOptions{5s, "test", std::nullopt}, app_.clock_ptr());
  }

  // A row whose recording holds `samples`; an empty list writes no file.
  std::int64_t add_entry(const std::vector<float>& samples, const std::string& name = "orvana-r.wav") {
    if (!samples.empty()) {
      EXPECT_FALSE(audio::save_wav_file(history_->recordings_dir() / name, samples));
    }
    return history_->insert_entry(name, "old text", false, std::nullopt, std::nullopt).id;
  }
  std::optional<std::string> replay(std::int64_t id) {
    HistoryReplayServices replay_services{routes(), history_, soniox_, relay_};
    // A replay never waits on a live stream; one that did would give up at once here.
    replay_services.routes.local_stream_reply_limit = std::chrono::nanoseconds(0);
    replay_services.routes.env = [base = server_.origin()](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "QUORVEL_API_BASE") return base;
      return std::nullopt;
    };
    auto services = std::make_shared<HistoryReplayServices>(std::move(replay_services));
    return run(retry_history_entry_transcription(std::move(services), id));
  }
  void use_provider(SpeechProviderId provider) {
    change_settings([provider](settings::AppSettings& s) { s.speech_provider = provider; });
  }
  void set_soniox_key() { ASSERT_EQ(keychain_->write("Quorvel/soniox", "soniox-key"), 0); }
  void sign_in() { ASSERT_EQ(keychain_->write("Quorvel/account", "account-token"), 0); }
  // The cloud's answer to a hosted session's reservation; a reserved "r-1" can be finished.
  void reservation_replies(int status, std::string body) {
    server_.route("POST", "/v1/stt/sessions",
                  [status, body](const RecordedRequest&) { return ScriptedReply::json(status, body); });
    server_.route("POST", "/v1/stt/sessions/r-1/finish",
                  [](const RecordedRequest&) { return ScriptedReply::json(200, "{}"); });
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : server_.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }
  // The n-th request to `path`, waited for: a hosted session is closed without the replay waiting.
  RecordedRequest wait_for_request_to(const std::string& path, std::size_t n) const {
    std::size_t seen = 0;
    for (std::size_t i = 0;; ++i) {
      RecordedRequest request = server_.wait_for_request(i);
      if (request.path == path && ++seen == n) return request;
    }
  }
  std::size_t soniox_messages() const { return server_.websocket_messages().size(); }
  std::vector<std::string> updated_payloads() {
    app_.events().flush();
    std::vector<std::string> out;
    for (const auto& e : events_->events_named("history-update-payload")) {
      if (e.payload["action"] == "updated") out.push_back(core::json::write(e.payload["entry"]));
    }
    return out;
  }

  std::shared_ptr<HistoryManager> history_;
  std::shared_ptr<speech::SonioxClient> soniox_;
  std::shared_ptr<speech::SonioxClient> relay_;
};

constexpr const char* kReserved =
    R"({"session_id":"r-1","token":"hosted-token","max_audio_ms":600000,"funding":"plan"})";

TEST_F(HistoryReplayTest, RefusalsBeforeAnyTranscription) {
  const std::int64_t spoken = add_entry(speech::testing::voiced_frames(20));
  const std::int64_t no_file = history_->insert_entry("orvana-gone.wav", "t", false, std::nullopt, std::nullopt).id;
  const std::int64_t empty = add_entry({}, "orvana-empty.wav");
  ASSERT_FALSE(audio::save_wav_file(history_->recordings_dir() / "orvana-empty.wav", std::vector<float>{}));

  EXPECT_EQ(replay(7), "History entry 7 not found");
  ASSERT_TRUE(replay(no_file));
  EXPECT_TRUE(replay(no_file)->starts_with("Failed to load audio: ")) << *replay(no_file);
  EXPECT_EQ(replay(empty), "Recording has no audio samples");

  use_provider(SpeechProviderId::Soniox);
  change_settings([](settings::AppSettings& s) { s.privacy_consent_version = 1; });
  EXPECT_EQ(replay(spoken), "consent_required");
  change_settings([](settings::AppSettings& s) { s.privacy_consent_version = 2; });

  auto orvana = std::make_shared<orvana::OrvanaState>();
  app_.manage(orvana);
  orvana->pipeline_busy.store(true);
  EXPECT_EQ(replay(spoken), "busy");
  orvana->pipeline_busy.store(false);
  orvana->store_session(orvana::DictationSession{});
  EXPECT_EQ(replay(spoken), "busy");
  orvana->take_session();

  use_provider(SpeechProviderId::QuorvelCloud);
  EXPECT_EQ(replay(spoken), "signin_required");
  ASSERT_EQ(keychain_->write("Quorvel/account", ""), 0);  // an empty token is no account
  EXPECT_EQ(replay(spoken), "signin_required");
  EXPECT_TRUE(requests_to("/v1/stt/sessions").empty());

  // A clean-up endpoint whose host only looks local still needs the consent.
  use_provider(SpeechProviderId::Local);
  change_settings([](settings::AppSettings& s) {
    s.privacy_consent_version = 1;
    s.cleanup_enabled = true;
    s.llm_provider_id = "custom";
    s.llm_custom_base_url = "https://localhost.example.com/v1?via=://127.0.0.1";
    s.llm_models["custom"] = "m";
  });
  EXPECT_EQ(replay(spoken), "consent_required");

  EXPECT_EQ(groq_requests() + soniox_messages() + local_runs(), 0u);
  EXPECT_TRUE(updated_payloads().empty());
  EXPECT_EQ(history_->get_entry_by_id(spoken)->transcription_text, "old text");
}

TEST_F(HistoryReplayTest, ProviderPaths) {
  load_local();
  struct Case {
    const char* name;
    SpeechProviderId provider;
    bool groq_key;
    int groq_status;
    bool soniox_key;
    bool local_fails;
    std::optional<std::string> failure;
    std::string text;  // the row's transcript afterwards
    std::size_t groq_requests;
    bool soniox_contacted;
    std::size_t local_runs;
  };
  const std::vector<Case> cases = {
      {"local", SpeechProviderId::Local, true, 200, true, false, std::nullopt, "hello world", 0, false, 1},
      {"local failure: no cloud", SpeechProviderId::Local, true, 200, true, true, "engine broke", "old text", 0, false,
       1},
      {"groq_whisper", SpeechProviderId::GroqWhisper, true, 200, false, false, std::nullopt, "from groq", 1, false, 0},
      {"groq_whisper failure: the local model", SpeechProviderId::GroqWhisper, true, 503, false, false, std::nullopt,
       "hello world", 1, false, 1},
      {"soniox: Groq first, Soniox untouched", SpeechProviderId::Soniox, true, 200, true, false, std::nullopt,
       "from groq", 1, false, 0},
      {"soniox: Groq fails, Soniox replays, Groq not retried", SpeechProviderId::Soniox, true, 503, true, false,
       std::nullopt, "from soniox", 1, true, 0},
      {"soniox without keys: the local model", SpeechProviderId::Soniox, false, 200, false, false, std::nullopt,
       "hello world", 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_ = std::make_shared<platform::keychain::InMemoryKeychain>();
    if (c.groq_key) set_groq_key();
    if (c.soniox_key) set_soniox_key();
    groq_replies(c.groq_status, R"({"text":"from groq"})");
    supervisor_.on_run = [fails = c.local_fails](const mt::testing::FakeSupervisor::Received&) -> es::RunReply {
      if (fails) return es::SupervisorError::failure("engine broke");
      es::Transcript transcript;
      transcript.text = "hello world";
      return es::RunReply(transcript);
    };
    use_provider(c.provider);
    const std::int64_t id = add_entry(speech::testing::voiced_frames(20));
    const std::size_t groq_before = groq_requests();
    const std::size_t soniox_before = soniox_messages();
    const std::size_t runs_before = local_runs();

    const std::optional<std::string> failure = replay(id);
    if (c.failure) {
      ASSERT_TRUE(failure);
      EXPECT_NE(failure->find(*c.failure), std::string::npos) << *failure;
    } else {
      EXPECT_EQ(failure, std::nullopt);
    }
    const auto entry = history_->get_entry_by_id(id);
    EXPECT_EQ(entry->transcription_text, c.text);
    EXPECT_EQ(groq_requests() - groq_before, c.groq_requests);
    EXPECT_EQ(soniox_messages() > soniox_before, c.soniox_contacted);
    EXPECT_EQ(local_runs() - runs_before, c.local_runs);
  }
}

TEST_F(HistoryReplayTest, TheRowGetsTheNewTextsAndOneUpdate) {
  load_local();
  const std::int64_t id = add_entry(speech::testing::voiced_frames(20));
  use_provider(SpeechProviderId::Local);
  change_settings([](settings::AppSettings& s) { s.cleanup_mode = settings::CleanupMode::Structured; });
  EXPECT_EQ(replay(id), std::nullopt);
  const auto entry = history_->get_entry_by_id(id);
  EXPECT_EQ(entry->transcription_text, "hello world");
  EXPECT_EQ(entry->post_processed_text, std::nullopt);  // clean-up off: nothing beside the transcript
  EXPECT_EQ(entry->post_process_prompt, "Structured");
  const auto updates = updated_payloads();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_NE(updates[0].find(R"("transcription_text":"hello world")"), std::string::npos) << updates[0];

  supervisor_.on_run = [](const mt::testing::FakeSupervisor::Received&) -> es::RunReply {
    es::Transcript transcript;
    transcript.text = " \t ";
    return es::RunReply(transcript);
  };
  EXPECT_EQ(replay(id), "no_speech");
  EXPECT_EQ(history_->get_entry_by_id(id)->transcription_text, "hello world");

  // A row deleted while its replay runs: "not found" and no event.
  supervisor_.on_run = [this, id](const mt::testing::FakeSupervisor::Received&) -> es::RunReply {
    history_->delete_history_entry(id);
    es::Transcript transcript;
    transcript.text = "late";
    return es::RunReply(transcript);
  };
  EXPECT_EQ(replay(id), "History entry " + std::to_string(id) + " not found");
  EXPECT_EQ(updated_payloads().size(), 1u);
}

TEST_F(HistoryReplayTest, CleanupOnThisMachineNeedsNoConsentAndAnUnchangedTextStoresNull) {
  load_local();
  use_provider(SpeechProviderId::Local);
  std::string answer = "Hello, world.";
  server_.route("POST", "/v1/chat/completions", [&answer](const net::testing::RecordedRequest&) {
    const std::string body = R"({"choices":[{"message":{"content":")" + answer +
                             R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":2}})";
    return net::testing::ScriptedReply::json(200, body);
  });
  change_settings([this](settings::AppSettings& s) {
    s.privacy_consent_version = 0;
    s.cleanup_enabled = true;
    s.llm_provider_id = "custom";
    s.llm_custom_base_url = server_.origin() + "/v1";
    s.llm_models["custom"] = "local-model";
  });
  const std::int64_t id = add_entry(speech::testing::voiced_frames(20));
  EXPECT_EQ(replay(id), std::nullopt);
  EXPECT_EQ(history_->get_entry_by_id(id)->post_processed_text, "Hello, world.");

  answer = "hello world";  // the transcript itself
  EXPECT_EQ(replay(id), std::nullopt);
  EXPECT_EQ(history_->get_entry_by_id(id)->post_processed_text, std::nullopt);
  EXPECT_EQ(history_->get_entry_by_id(id)->post_process_prompt, "Clear");
}

TEST_F(HistoryReplayTest, ReplaysLeaveARunningDictationsStreamAlone) {
  load_local();
  set_groq_key();
  groq_replies(503, "down");  // groq_whisper falls back to the local model
  for (const SpeechProviderId provider : {SpeechProviderId::Local, SpeechProviderId::GroqWhisper}) {
    use_provider(provider);
    auto receiver = manager_->stream_tap()->open();  // the live stream of a dictation in progress
    const std::int64_t id = add_entry(speech::testing::voiced_frames(20));
    EXPECT_EQ(replay(id), std::nullopt);
    EXPECT_EQ(history_->get_entry_by_id(id)->transcription_text, "hello world");
    EXPECT_FALSE(receiver.try_recv().has_value());  // no finalize request reached the stream
    EXPECT_TRUE(manager_->stream_tap()->active());
    manager_->stream_tap()->close();
  }
}

TEST_F(HistoryReplayTest, ASignedInReplayGoesThroughTheRelayAndClosesItsHostedSession) {
  sign_in();
  set_soniox_key();  // the user's own key plays no part
  reservation_replies(200, kReserved);
  server_.route("POST", "/v1/cleanup",
                [](const RecordedRequest&) { return ScriptedReply::json(200, R"({"text":"From the cloud."})"); });
  server_.route("POST", "/v1/chat/completions", [](const RecordedRequest&) {
    return ScriptedReply::json(200, R"({"choices":[{"message":{"content":"From elsewhere."},)"
                                    R"("finish_reason":"stop"}]})");
  });
  use_provider(SpeechProviderId::QuorvelCloud);
  struct Case {
    bool cleanup;
    std::optional<std::string> post_processed;
  };
  const Case cases[] = {{true, "From the cloud."}, {false, std::nullopt}};
  std::size_t finished = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cleanup ? "clean-up on" : "clean-up off");
    // A clean-up provider of the user's own stays unused with the account's credentials.
    change_settings([this, &c](settings::AppSettings& s) {
      s.cleanup_enabled = c.cleanup;
      s.llm_provider_id = "custom";
      s.llm_custom_base_url = server_.origin() + "/v1";
      s.llm_models["custom"] = "local-model";
    });
    const std::size_t cleanups_before = requests_to("/v1/cleanup").size();
    const std::int64_t id = add_entry(speech::testing::voiced_frames(20));

    EXPECT_EQ(replay(id), std::nullopt);
    const auto entry = history_->get_entry_by_id(id);
    EXPECT_EQ(entry->transcription_text, "from the cloud");
    EXPECT_EQ(entry->post_processed_text, c.post_processed);

    const auto reservations = requests_to("/v1/stt/sessions");
    ASSERT_FALSE(reservations.empty());
    EXPECT_EQ(reservations.back().header("Authorization"), "Bearer account-token");
    EXPECT_TRUE(reservations.back().header("idempotency-key").value_or("").starts_with("app_"));
    const auto relayed = requests_to("/relay");
    ASSERT_FALSE(relayed.empty());
    EXPECT_EQ(relayed.back().header("Authorization"), "Bearer hosted-token");

    const auto cleanups = requests_to("/v1/cleanup");
    ASSERT_EQ(cleanups.size() - cleanups_before, c.cleanup ? 1u : 0u);
    if (c.cleanup) {
      // Bound to the hosted session, which is still open while the clean-up runs.
      EXPECT_EQ(cleanups.back().header("Authorization"), "Bearer account-token");
      EXPECT_NE(cleanups.back().body.find(R"("session_id":"r-1")"), std::string::npos) << cleanups.back().body;
    }

    // Closed without the replay waiting for it, once per replay.
    const RecordedRequest finish = wait_for_request_to("/v1/stt/sessions/r-1/finish", ++finished);
    EXPECT_EQ(finish.header("Authorization"), "Bearer account-token");
  }
  EXPECT_EQ(requests_to("/v1/stt/sessions/r-1/finish").size(), finished);
  EXPECT_TRUE(requests_to("/v1/chat/completions").empty());
  EXPECT_TRUE(requests_to("/ws").empty());
  EXPECT_EQ(local_runs(), 0u);
}

TEST_F(HistoryReplayTest, AFailingCloudReplayLogsItAndFallsBack) {
  load_local();
  sign_in();
  use_provider(SpeechProviderId::QuorvelCloud);
  struct Case {
    const char* name;
    int reservation_status;
    std::string reservation_body;
    const char* relay;
    bool groq_key;
    std::string text;
    std::string notice;
    bool session_finished;  // a session that was reserved is closed all the same
  };
  const std::vector<Case> cases = {
      {"reservation refused: the account's limit", 402, R"({"error":"limit_reached","message":"monthly limit"})",
       "/relay", false, "hello world", "orvana.notice.usedLocalFallback info account", false},
      {"reservation refused: Groq rescues", 503, R"({"error":"overloaded","message":"later"})", "/relay", true,
       "from groq", "orvana.notice.usedGroqFallback info network", false},
      {"the relay refuses the hosted token", 200, kReserved, "/relay-refusing", false, "hello world",
       "orvana.notice.usedLocalFallback info unauthorized", true},
  };
  groq_replies(200, R"({"text":"from groq"})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keychain_ = std::make_shared<platform::keychain::InMemoryKeychain>();
    sign_in();
    if (c.groq_key) set_groq_key();
    reservation_replies(c.reservation_status, c.reservation_body);
    relay_ = soniox_at(c.relay);
    const std::size_t finishes_before = requests_to("/v1/stt/sessions/r-1/finish").size();
    const std::size_t notices_before = notices().size();
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    const std::int64_t id = add_entry(speech::testing::voiced_frames(20));

    EXPECT_EQ(replay(id), std::nullopt);
    EXPECT_EQ(history_->get_entry_by_id(id)->transcription_text, c.text);
    const auto shown = notices();
    ASSERT_EQ(shown.size(), notices_before + 1);
    EXPECT_EQ(shown.back(), c.notice);
    std::size_t logged = 0;
    for (const auto& record : capture->records()) {
      if (record.level != core::log::Level::Warn || !record.message.starts_with("Cloud retry failed: ")) continue;
      ++logged;
      EXPECT_EQ(record.target, "quorvel_lib::orvana");
    }
    EXPECT_EQ(logged, 1u);
    if (c.session_finished) {
      const RecordedRequest finish = wait_for_request_to("/v1/stt/sessions/r-1/finish", finishes_before + 1);
      EXPECT_EQ(finish.header("Authorization"), "Bearer account-token");
    } else {
      // Nothing was reserved, so nothing is sent.
      EXPECT_EQ(requests_to("/v1/stt/sessions/r-1/finish").size(), finishes_before);
    }
  }
}

TEST_F(HistoryReplayTest, ACloudReplayWithoutSpeechLeavesTheRowAndStillClosesItsHostedSession) {
  sign_in();
  reservation_replies(200, kReserved);
  use_provider(SpeechProviderId::QuorvelCloud);
  relay_ = soniox_at("/relay-silent");
  const std::int64_t id = add_entry(speech::testing::voiced_frames(20));
  EXPECT_EQ(replay(id), "no_speech");
  EXPECT_EQ(history_->get_entry_by_id(id)->transcription_text, "old text");
  EXPECT_EQ(wait_for_request_to("/v1/stt/sessions/r-1/finish", 1).header("Authorization"), "Bearer account-token");
}

TEST(ReplayFinalizeTimeout, GrowsWithTheRecording) {
  EXPECT_EQ(replay_finalize_timeout(60 * 16000), 88000ms);
  EXPECT_EQ(replay_finalize_timeout(500 * 16000), 600000ms);
  EXPECT_EQ(replay_finalize_timeout(0), 10000ms);
}

}  // namespace
}  // namespace quorvel::history_replay
