// A small architecture for worker tests, registered in the real engine: runs report how many
// samples they heard, streams grow their text by one letter per feed (a feed of exactly
// kSilentFeedSamples leaves it as it is). The script can give models a length limit, which a
// stream fed past it meets at its finalize, and make runs end with a status that keeps their text. A run of exactly
// kHangingRunSamples samples never returns, and loading prints to standard output, so tests can
// see where native output lands.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <ggml-backend.h>

#include "core/model/arch_ops.h"
#include "core/model/arch_registry.h"
#include "core/model/model.h"
#include "core/model/model_file.h"
#include "core/model/session.h"
#include "engine_supervisor/worker/tests/test_architecture.h"

namespace {

WorkerScript script;

[[noreturn]] void hang() {
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool on_gpu() { return !script.cpu_only && script.gpu; }

struct TestModel : zelcor_model {};
struct TestSession : zelcor_session {
  long long streamed_samples = 0;
};

bool past_the_limit(long long n_samples) {
  return script.max_audio_ms > 0 && n_samples * 1000 > script.max_audio_ms * 16000;
}

int test_load(zelcor::ModelFile* file, const zelcor_model_load_params*, zelcor_model** out);

int test_init_session(zelcor_model* model, const zelcor_session_params* params, zelcor_session** out) {
  auto session = std::make_unique<TestSession>();
  session->model = model;
  session->n_threads = params->n_threads;
  *out = session.release();
  return ZELCOR_OK;
}

int test_run(zelcor_session* session, const float*, int n_samples, const zelcor_run_params*) {
  if (!script.run_log.empty()) std::ofstream(script.run_log, std::ios::app) << n_samples << "\n";
  if (n_samples == kHangingRunSamples || (script.hang_run_gpu && !script.cpu_only)) hang();
  if (script.crash_run) std::abort();
  if (!script.crash_run_once_marker.empty() && !std::filesystem::exists(script.crash_run_once_marker)) {
    std::ofstream(script.crash_run_once_marker) << "crashed\n";
    std::abort();
  }
  if (past_the_limit(n_samples)) return ZELCOR_ERR_INPUT_TOO_LONG;
  session->full_text = "heard " + std::to_string(n_samples) + " samples";
  session->raw_text = session->full_text;
  session->language = "en";
  session->has_result = true;
  return script.run_status;
}

int test_stream_begin(zelcor_session* session, const zelcor_run_params*, const zelcor_stream_params*) {
  static_cast<TestSession*>(session)->streamed_samples = 0;
  return ZELCOR_OK;
}

int test_stream_feed(zelcor_session* session, const float*, int n_samples, zelcor_stream_update*) {
  static_cast<TestSession*>(session)->streamed_samples += n_samples;
  if (n_samples == kSilentFeedSamples) return ZELCOR_OK;
  session->full_text += "a";
  session->has_result = true;
  return ZELCOR_OK;
}

int test_stream_finalize(zelcor_session* session, zelcor_stream_update*) {
  if (past_the_limit(static_cast<TestSession*>(session)->streamed_samples)) return ZELCOR_ERR_INPUT_TOO_LONG;
  session->full_text += ".";
  session->language = "de";
  session->has_result = true;
  return ZELCOR_OK;
}

void test_stream_reset(zelcor_session*) {}

const zelcor::arch_ops kTestOps = {
    kWorkerTestArch,    &test_load,           &test_init_session, &test_run, nullptr, nullptr, &test_stream_begin,
    &test_stream_feed,  &test_stream_finalize, &test_stream_reset, nullptr,   nullptr,
};

int test_load(zelcor::ModelFile* file, const zelcor_model_load_params*, zelcor_model** out) {
  std::printf("raw line from the engine on stdout\n");
  std::fflush(stdout);
  if (!script.cpu_only && script.crash_load_gpu) std::abort();
  if (!script.cpu_only && script.hang_load_gpu) hang();
  while (!script.load_gate.empty() && !std::filesystem::exists(script.load_gate)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto model = std::make_unique<TestModel>();
  model->ops = &kTestOps;
  model->variant = file->variant.empty() ? "tiny" : file->variant;
  model->caps.native_sample_rate = 16000;
  model->caps.supports_streaming = true;
  model->caps.max_audio_ms = script.unannounced_limit ? 0 : script.max_audio_ms;
  model->feature_bits = 1u;
  if (on_gpu()) {
    // No device behind it: the worker then judges the placement by the backend's name.
    model->backend_name = "FakeGPU";
  } else {
    model->backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
    if (model->backend == nullptr) return ZELCOR_ERR_BACKEND;
    model->backend_name = ggml_backend_name(model->backend);
  }
  *out = model.release();
  return ZELCOR_OK;
}

}  // namespace

void register_worker_test_architecture(WorkerScript behaviour) {
  script = std::move(behaviour);
  static const zelcor::ArchRegistration registration(&kTestOps);
}
