#pragma once

// Downloads against loopback servers: a model manager with test rows and a test catalog, a
// ManualClock for every download time limit, the download events in order, and waits on log
// records (the readiness signal before the clock is moved past a back-off).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "catalog/catalog.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/runtime.h"
#include "managers/model/download/file_digest.h"
#include "managers/model/download/model_download.h"
#include "model_fixture.h"
#include "net/testing/loopback_server.h"

namespace quorvel::managers::testing {

using net::testing::LoopbackServer;
using net::testing::RecordedRequest;
using net::testing::ScriptedReply;

// Log records as they arrive, with a blocking wait for one that contains a text.
class WaitableLogSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void wait_for(std::string_view text, std::size_t occurrences = 1) {
    std::unique_lock lock(records_mutex_);
    changed_.wait(lock, [&] { return count_locked(text) >= occurrences; });
  }
  std::size_t count(std::string_view text) {
    std::lock_guard lock(records_mutex_);
    return count_locked(text);
  }
  void clear() {
    std::lock_guard lock(records_mutex_);
    messages_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    {
      std::lock_guard lock(records_mutex_);
      messages_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::size_t count_locked(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& m : messages_) n += m.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  std::mutex records_mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

inline std::string sha256_of(const std::string& data) {
  const fs::path file = fs::temp_directory_path() / ("quorvel-digest-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(reinterpret_cast<std::uintptr_t>(&data)));
  write_file(file, data);
  std::error_code error;
  std::string digest = sha256_file_hex(file, error);
  fs::remove(file);
  return digest;
}

inline std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string data(size, '\0');
  unsigned state = seed;
  for (auto& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return data;
}

inline catalog::ModelInfo url_model(std::string id, std::string filename, std::string url,
                                    std::optional<std::string> sha256, bool is_directory = false) {
  catalog::ModelInfo model;
  model.id = std::move(id);
  model.name = model.id;
  model.filename = std::move(filename);
  model.source = catalog::UrlSource{std::move(url), std::move(sha256)};
  model.is_directory = is_directory;
  return model;
}

inline catalog::ModelInfo hub_model(std::string repo, std::string revision, std::string filename) {
  catalog::ModelInfo model;
  model.id = repo + "/" + filename;
  model.name = model.id;
  model.filename = std::move(filename);
  model.source = catalog::HuggingFaceSource{std::move(repo), std::move(revision)};
  return model;
}

inline catalog::ModelInfo local_model(std::string id) {
  catalog::ModelInfo model;
  model.id = id;
  model.name = id;
  model.filename = id + ".bin";
  return model;
}

class DownloadFixture : public ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    app_.events().add_window_sink(events_);
    app_.listen("model-download-progress", [this](const core::Event&) {
      {
        std::lock_guard lock(progress_mutex_);
        ++progress_events_;
      }
      progress_seen_.notify_all();
    });
  }
  void TearDown() override {
    app_.events().flush();
    ModelFixture::TearDown();
  }

  void start(std::vector<catalog::ModelInfo> rows, std::shared_ptr<const catalog::ModelCatalog> catalog = nullptr) {
    ModelManagerOptions options{.hub = hub_, .loadable_architecture = {}, .builtin_mirror = kTestMirror};
    options.extra_models = std::move(rows);
    options.download_catalog = std::move(catalog);
    options.download_timings.clock = clock_;
    models_ = ModelManager::create(app_, std::move(options));
  }

  core::JoinHandle<std::optional<std::string>> begin(const std::string& id) {
    return app_.runtime().spawn(download_model(models_, id));
  }
  std::optional<std::string> download(const std::string& id) { return begin(id).wait(); }

  // Names of the download family's events in order; progress as "progress a/b".
  std::vector<std::string> download_events() {
    app_.events().flush();
    std::vector<std::string> out;
    for (const auto& event : events_->events()) {
      if (event.name == "model-download-progress") {
        out.push_back("progress " + std::to_string(event.payload["downloaded"].get<std::uint64_t>()) + "/" +
                      std::to_string(event.payload["total"].get<std::uint64_t>()));
      } else if (event.name.starts_with("model-")) {
        out.push_back(event.name);
      }
    }
    return out;
  }
  std::vector<core::json::Json> payloads(std::string_view name) {
    app_.events().flush();
    std::vector<core::json::Json> out;
    for (const auto& event : events_->events_named(name)) out.push_back(event.payload);
    return out;
  }
  // Blocks until `count` progress events have been emitted (the first one: the head arrived and
  // the file is open, or a hub transfer started).
  void wait_for_first_progress(int count = 1) {
    std::unique_lock lock(progress_mutex_);
    progress_seen_.wait(lock, [&] { return progress_events_ >= count; });
  }

  bool has_token(const std::string& id) {
    std::lock_guard lock(models_->active_downloads()->mutex);
    return models_->active_downloads()->tokens.contains(id);
  }
  bool downloading(const std::string& id) { return models_->get_model_info(id)->is_downloading; }

  fs::path partial(const std::string& filename) { return models_dir() / (filename + ".partial"); }

  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<WaitableLogSink> log_wait_ = std::make_shared<WaitableLogSink>();
  core::log::ScopedSink log_wait_attached_{log_wait_};
  std::shared_ptr<ModelManager> models_;
  std::mutex progress_mutex_;
  std::condition_variable progress_seen_;
  int progress_events_ = 0;
};

}  // namespace quorvel::managers::testing
