#pragma once

// A transcription manager over a fake supervisor, a fake model table in a temporary models
// folder, a manual clock, a settings store and recorded events and log.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_handle.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "managers/transcription/manager/model_state_event.h"
#include "managers/transcription/manager/transcription_manager.h"
#include "settings/secret_store.h"
#include "settings/settings_store.h"
#include "support/fake_model_records.h"
#include "support/fake_supervisor.h"

namespace quorvel::managers::transcription::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text = "data") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A downloaded model of the engine worker with a file in the models folder.
inline catalog::ModelInfo worker_model(const std::string& id) {
  catalog::ModelInfo model;
  model.id = id;
  model.name = "Model " + id;
  model.filename = id + ".gguf";
  model.is_downloaded = true;
  model.engine_type = catalog::EngineType::ZelcorEngine;
  return model;
}

// A downloaded in-process model with a folder in the models folder.
inline catalog::ModelInfo in_process_model(const std::string& id, catalog::EngineType type) {
  catalog::ModelInfo model = worker_model(id);
  model.filename = id;
  model.is_directory = true;
  model.engine_type = type;
  return model;
}

class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter = 0;
    root_ = fs::temp_directory_path() /
            ("quorvel-transcription-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(models_dir());
    app_ = core::AppHandle::create({.clock = clock_});
    settings::SettingsContext context;
    context.store_path = root_ / "settings" / settings::kSettingsStoreFileName;
    context.keys =
        std::make_shared<settings::ProviderKeyVault>(std::make_shared<settings::InMemorySecretStore>());
    context.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    app_.manage(std::make_shared<settings::SettingsContext>(context));
    app_.events().add_window_sink(events_);
    records_ = std::make_shared<FakeModelRecords>(models_dir());
  }

  void TearDown() override {
    if (manager_) manager_->shutdown();
    manager_.reset();
    supervisor_.stop();
    app_.events().flush();
    // Pending settings writes go out before their folder is removed.
    settings::flush_settings_store();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Creates the manager; the idle watcher's interval is the default 10 s on the manual clock.
  TranscriptionManager& start(TranscriptionManagerOptions options = {}) {
    options.start_supervisor = [this] { return supervisor_.handle(); };
    manager_ = TranscriptionManager::create(app_, records_, std::move(options));
    return *manager_;
  }

  fs::path models_dir() const { return root_ / "models"; }

  void add_worker_model(const std::string& id) {
    records_->put(worker_model(id));
    write_file(models_dir() / (id + ".gguf"));
  }
  void add_in_process_model(const std::string& id, catalog::EngineType type) {
    records_->put(in_process_model(id, type));
    fs::create_directories(models_dir() / id);
  }

  void change_settings(const std::function<void(settings::AppSettings&)>& change) {
    settings::update_settings(app_, change);
  }

  std::vector<core::json::Json> model_events() {
    app_.events().flush();
    std::vector<core::json::Json> out;
    for (const auto& event : events_->events_named(kModelStateChangedEvent)) out.push_back(event.payload);
    return out;
  }
  std::vector<std::string> model_event_types() {
    std::vector<std::string> out;
    for (const auto& payload : model_events()) out.push_back(payload["event_type"].get<std::string>());
    return out;
  }
  void clear_events() {
    app_.events().flush();
    events_->clear();
  }

  fs::path root_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink log_attached_{log_};
  std::shared_ptr<FakeModelRecords> records_;
  FakeSupervisor supervisor_;
  std::shared_ptr<TranscriptionManager> manager_;
};

}  // namespace quorvel::managers::transcription::testing
