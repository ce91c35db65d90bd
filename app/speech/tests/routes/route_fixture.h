#pragma once

// A transcription manager on the fake supervisor with a loopback Groq service, an in-memory
// keychain, the notices shown and a scripted stream worker on the manager's stream tap.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "net/testing/loopback_server.h"
#include "platform/keychain/in_memory_keychain.h"
#include "speech/transcript_routes.h"
#include "support/manager_fixture.h"

namespace quorvel::speech::testing {

namespace mt = managers::transcription;

// Plays the stream worker: takes the tap's channel, skips audio and hands the first request to
// `answer`, then ends. Joined on destruction.
class ScriptedStream {
 public:
  using Answer = std::function<void(mt::LiveStreamMessage&)>;
  ScriptedStream(mt::TranscriptionManager& manager, Answer answer) : receiver_(manager.stream_tap()->open()) {
    thread_ = std::thread([this, answer = std::move(answer)] {
      while (auto message = receiver_.recv_blocking()) {
        if (std::holds_alternative<mt::LiveStreamMessage::Audio>(message->value)) continue;
        answer(*message);
        return;
      }
    });
  }
  ~ScriptedStream() { thread_.join(); }
  ScriptedStream(const ScriptedStream&) = delete;
  ScriptedStream& operator=(const ScriptedStream&) = delete;

 private:
  core::Receiver<mt::LiveStreamMessage> receiver_;
  std::thread thread_;
};

// `frames` 20 ms frames of a tone at rms 0.05 followed by one second of silence.
inline std::vector<float> voiced_frames(int frames) {
  std::vector<float> out;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 320; ++i) out.push_back(i % 2 ? 0.05f : -0.05f);
  }
  out.resize(out.size() + 16000, 0.0f);
  return out;
}

class RouteFixture : public mt::testing::ManagerFixture {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    add_worker_model("local");
    start();
  }

  void load_local() { ASSERT_TRUE(manager_->load_model("local")); }
  void set_groq_key() { ASSERT_EQ(keychain_->write("Quorvel/groq", "gsk-test"), 0); }
  void groq_replies(int status, std::string body) {
    server_.route("POST", "/openai/v1/audio/transcriptions", [status, body](const net::testing::RecordedRequest&) {
      return net::testing::ScriptedReply::json(status, body);
    });
  }
  std::size_t groq_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/openai/v1/audio/transcriptions";
    return count;
  }
  std::size_t local_runs() const {
    std::size_t runs = 0;
    for (const auto& kind : supervisor_.kinds()) runs += kind == "Run";
    return runs;
  }

  TranscriptRoutes routes() {
    TranscriptRoutes r{.app = app_, .manager = manager_, .models = records_, .keychain = keychain_};
    r.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    r.show_notice = [this](const events::OverlayNotice& notice) {
      std::lock_guard lock(notices_mutex_);
      notices_.push_back(notice.key + " " + notice.kind + " " + notice.detail.value_or("<none>"));
    };
    r.groq_base_url = server_.origin() + "/openai/v1";
    r.http = &client_;
    return r;
  }
  std::vector<std::string> notices() {
    std::lock_guard lock(notices_mutex_);
    return notices_;
  }

  // "final: {text} ({reconnects})", "failure: {partial} / {error}" or "none".
  static std::string describe(const std::optional<mt::CloudFinishReply>& reply) {
    if (!reply) return "none";
    if (*reply) return "final: " + reply->value().text + " (" + std::to_string(reply->value().reconnects) + ")";
    return "failure: " + reply->error().partial_text + " / " + reply->error().error.display();
  }

  template <typename T>
  T run(core::Task<T> task) {
    return app_.runtime().spawn(std::move(task)).wait();
  }

  net::testing::LoopbackServer server_;
  net::HttpClient client_{net::HttpClientOptions{}};
  std::shared_ptr<platform::keychain::InMemoryKeychain> keychain_ =
      std::make_shared<platform::keychain::InMemoryKeychain>();
  std::mutex notices_mutex_;
  std::vector<std::string> notices_;
};

}  // namespace quorvel::speech::testing
