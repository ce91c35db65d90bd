#include "engine_runs.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "testkit/gguf_fixture.h"

namespace zelcor::bench {

namespace {

struct OwnedModel {
  zelcor_model* model = nullptr;
  ~OwnedModel() {
    if (model != nullptr) zelcor_model_free(model);
  }
};

}  // namespace

std::vector<float> seeded_audio(double seconds) {
  return testkit::seeded_values(7, static_cast<size_t>(seconds * 16000), 0.3f);
}

zelcor_model* cached_model(const std::string& file_name, const std::function<void(const std::string& path)>& write) {
  static std::map<std::string, std::unique_ptr<OwnedModel>> models;
  auto& slot = models[file_name];
  if (slot) return slot->model;
  slot = std::make_unique<OwnedModel>();
  const std::string path =
      (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "_" + file_name)).string();
  write(path);
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  if (zelcor_model_load_file(path.c_str(), &params, &slot->model) != ZELCOR_OK) slot->model = nullptr;
  std::filesystem::remove(path);
  return slot->model;
}

BenchSession::BenchSession(benchmark::State& state, zelcor_model* model, int threads) {
  if (model == nullptr) {
    state.SkipWithError("model load failed");
    return;
  }
  zelcor_session_params sp;
  zelcor_session_params_init(&sp);
  sp.n_threads = threads;
  if (zelcor_session_init(model, &sp, &session_) != ZELCOR_OK) {
    session_ = nullptr;
    state.SkipWithError("session init failed");
  }
}

BenchSession::~BenchSession() {
  if (session_ != nullptr) zelcor_session_free(session_);
}

std::optional<RunTotals> time_runs(benchmark::State& state, zelcor_session* session, const std::vector<float>& audio,
                                   const zelcor_run_params* params, std::initializer_list<zelcor_status> also_accepted) {
  RunTotals totals;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const zelcor_status status = zelcor_run(session, audio.data(), static_cast<int>(audio.size()), params);
    totals.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != ZELCOR_OK && std::find(also_accepted.begin(), also_accepted.end(), status) == also_accepted.end()) {
      state.SkipWithError("run failed");
      return std::nullopt;
    }
    zelcor_timings timings;
    zelcor_timings_init(&timings);
    zelcor_get_timings(session, &timings);
    totals.mel_ms += timings.mel_ms;
    totals.encode_ms += timings.encode_ms;
    totals.decode_ms += timings.decode_ms;
  }
  return totals;
}

void publish_run_counters(benchmark::State& state, const RunTotals& totals, double audio_seconds) {
  if (state.iterations() == 0) return;
  const double n = static_cast<double>(state.iterations());
  state.counters["rtf"] = totals.seconds / (audio_seconds * n);
  state.counters["mel_ms"] = totals.mel_ms / n;
  state.counters["encode_ms"] = totals.encode_ms / n;
  state.counters["decode_ms"] = totals.decode_ms / n;
}

}  // namespace zelcor::bench
