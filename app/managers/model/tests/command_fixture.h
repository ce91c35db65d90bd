#pragma once

// The model commands over a real model manager and a real transcription manager whose engine
// supervisor is the transcription tests' fake, with recorded events.

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/command_registry.h"
#include "core/events.h"
#include "managers/model/model_commands.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "model_fixture.h"
#include "support/fake_supervisor.h"

namespace quorvel::managers::testing {

namespace json = core::json;
using transcription::TranscriptionManager;

// Opened once and awaited by others: the fakes block on it instead of sleeping. Opening it again
// changes nothing.
class Latch {
 public:
  void open() {
    std::call_once(opened_, [this] { promise_.set_value(); });
  }
  void wait() { future_.wait(); }

 private:
  std::once_flag opened_;
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
};

class CommandFixture : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    app_.events().add_window_sink(events_);
    register_model_commands(registry_);
  }
  void TearDown() override {
    if (transcription_) transcription_->shutdown();
    transcription_.reset();
    supervisor_.stop();
    settings::flush_settings_store();
    ModelFixture::TearDown();
  }

  void start() {
    models_ = create();
    app_.manage(models_);
    transcription::TranscriptionManagerOptions options;
    options.start_supervisor = [this] { return supervisor_.handle(); };
    transcription_ = TranscriptionManager::create(app_, models_, std::move(options));
    app_.manage(transcription_);
  }

  // A custom model of the engine worker in the models folder: its id is the file's stem.
  void add_custom_model(const std::string& id) {
    write_gguf(models_dir() / (id + ".gguf"), {{"general.architecture", "whisper"}});
  }

  core::CommandOutcome call(const std::string& name, const std::string& args = "{}") {
    std::promise<core::CommandOutcome> reply;
    core::Invocation invocation{name, json::parse(args), std::nullopt, "main", app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation),
                                   [&](core::CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
    return reply.get_future().get();
  }
  json::Json result(const std::string& name, const std::string& args = "{}") {
    core::CommandOutcome outcome = call(name, args);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
    return outcome.value;
  }
  std::string error(const std::string& name, const std::string& args = "{}") {
    core::CommandOutcome outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name;
    return outcome.error;
  }
  static std::string id_args(const std::string& id) { return json::Json{{"modelId", id}}.dump(); }

  std::vector<json::Json> events_named(std::string_view name) {
    app_.events().flush();
    std::vector<json::Json> out;
    for (const auto& event : events_->events_named(name)) out.push_back(event.payload);
    return out;
  }

  core::CommandRegistry registry_;
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  transcription::testing::FakeSupervisor supervisor_;
  std::shared_ptr<ModelManager> models_;
  std::shared_ptr<TranscriptionManager> transcription_;
};

}  // namespace quorvel::managers::testing
