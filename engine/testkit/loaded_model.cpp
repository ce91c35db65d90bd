#include "testkit/loaded_model.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace zelcor::testkit {

LogCapture::LogCapture() { zelcor_log_set(&LogCapture::callback, this); }

LogCapture::~LogCapture() { zelcor_log_set(nullptr, nullptr); }

void LogCapture::callback(int, const char* message, void* user_data) {
  auto* self = static_cast<LogCapture*>(user_data);
  std::lock_guard lock(self->mutex_);
  self->lines_.emplace_back(message != nullptr ? message : "");
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& text) const {
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

FixtureFile::FixtureFile(const GgufFixture& fixture) {
  static std::atomic<int> counter{0};
  path_ = (std::filesystem::temp_directory_path() /
           ("zelcor_fixture_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".gguf"))
              .string();
  fixture.write(path_);
}

FixtureFile::~FixtureFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

LoadedModel::LoadedModel(const GgufFixture& fixture, int n_threads, int32_t backend) : file(fixture) {
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = n_threads;
  load(backend, sp);
}

LoadedModel::LoadedModel(const GgufFixture& fixture, const zelcor_session_params& session_params)
    : file(fixture) {
  load(ZELCOR_BACKEND_CPU, session_params);
}

void LoadedModel::load(int32_t backend, const zelcor_session_params& session_params) {
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = backend;
  load_status = zelcor_model_load_file(file.path().c_str(), &params, &model);
  if (load_status != ZELCOR_OK) return;
  session_status = zelcor_session_init(model, &session_params, &session);
  if (session_status != ZELCOR_OK) session = nullptr;
}

LoadedModel::~LoadedModel() {
  if (session != nullptr) zelcor_session_free(session);
  if (model != nullptr) zelcor_model_free(model);
}

zelcor_session_params single_thread_session_params(int32_t kv_cache_type, int32_t n_ctx) {
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = 1;
  sp.kv_cache_type = kv_cache_type;
  sp.n_ctx = n_ctx;
  return sp;
}

zelcor_status load_status_of(const GgufFixture& fixture) {
  FixtureFile file(fixture);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model* model = nullptr;
  const zelcor_status status = zelcor_model_load_file(file.path().c_str(), &params, &model);
  if (model != nullptr) zelcor_model_free(model);
  return status;
}

}  // namespace zelcor::testkit
