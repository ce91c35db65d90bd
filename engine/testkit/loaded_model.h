#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "testkit/gguf_fixture.h"
#include "zelcor.h"

// Model files and loaded models for tests that go through the C interface. Users link
// zelcor_objects, which holds the interface.
namespace zelcor::testkit {

// Collects the library's log lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  static void callback(int level, const char* message, void* user_data);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A fixture written to a file of its own in the temporary folder, removed with the object.
class FixtureFile {
 public:
  explicit FixtureFile(const GgufFixture& fixture);
  ~FixtureFile();
  FixtureFile(const FixtureFile&) = delete;
  FixtureFile& operator=(const FixtureFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A loaded model with one session, freed with the object; `backend` is its zelcor_backend_request.
struct LoadedModel {
  explicit LoadedModel(const GgufFixture& fixture, int n_threads = 1, int32_t backend = ZELCOR_BACKEND_CPU);
  // On the CPU, the session made with `session_params`.
  LoadedModel(const GgufFixture& fixture, const zelcor_session_params& session_params);
  ~LoadedModel();
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  FixtureFile file;
  zelcor_status load_status = ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_status session_status = ZELCOR_ERR_INVALID_ARGUMENT;  // of the session's creation, after a load
  zelcor_model* model = nullptr;
  zelcor_session* session = nullptr;

 private:
  void load(int32_t backend, const zelcor_session_params& session_params);
};

// Session parameters of one thread with the given KV type and n_ctx.
zelcor_session_params single_thread_session_params(int32_t kv_cache_type, int32_t n_ctx);

// Loads a fixture with the CPU backend; returns the load status and frees the model.
zelcor_status load_status_of(const GgufFixture& fixture);

}  // namespace zelcor::testkit
