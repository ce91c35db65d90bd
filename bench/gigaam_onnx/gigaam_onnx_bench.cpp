// Our engine against onnxruntime on the same GigaAM CTC weights. make_models.py writes the PyTorch
// module (seeded) once as GGUF through our exporter and once as ONNX into a cache folder; this program
// checks that both encoders agree on the engine's own log-mel of seeded audio, then times encoder plus
// CTC head of both alternately (ours, onnxruntime, ours, ...) after a warm-up, and prints the warm-up
// (the first run after the load), min and median per side and the ratio of the medians (onnxruntime /
// ours; above 1 means ours is faster).
// Our time is the whole zelcor_run less its mel front end; onnxruntime's is one Run on that mel.
//
// Usage: zelcor_gigaam_onnx_bench [--dims released,tiny] [--threads 1,4] [--seconds 10,30] [--runs 7]
//                                 [--cache DIR]
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <ggml-backend.h>

#include "core/backend/backend_modules.h"
#include "core/batch/thread_rules.h"
#include "core/model/model.h"
#include "models/gigaam/gigaam_model.h"
#include "testkit/gguf_fixture.h"
#include "zelcor.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSampleRate = 16000;
constexpr double kAgreeTolerance = 1e-3;

struct Options {
  std::vector<std::string> dims{"released", "tiny"};
  std::vector<int> threads{1, 4};
  std::vector<int> seconds{10, 30};
  int runs = 7;
  std::string cache;
};

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<int> split_ints(const std::string& list) {
  std::vector<int> out;
  for (const std::string& s : split(list)) out.push_back(std::atoi(s.c_str()));
  return out;
}

std::string default_cache() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0')
    return std::string(xdg) + "/quorvel-bench/gigaam-onnx";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.cache/quorvel-bench/gigaam-onnx";
}

struct Stats {
  double min_ms = 0;
  double median_ms = 0;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

class OursRunner {
 public:
  OursRunner(const std::string& path, int threads) {
    zelcor_model_load_params params;
    zelcor_model_load_params_init(&params);
    params.backend = ZELCOR_BACKEND_CPU;
    if (zelcor_model_load_file(path.c_str(), &params, &model_) != ZELCOR_OK) return;
    // A run computes with the thread count its backends last received.
    ggml_backend_sched_t sched = ggml_backend_sched_new(model_->backends.data(), nullptr,
                                                        static_cast<int>(model_->backends.size()), 64, false, true);
    zelcor::set_backend_n_threads(sched, threads);
    ggml_backend_sched_free(sched);
    zelcor_session_params sp;
    zelcor_session_params_init(&sp);
    sp.n_threads = threads;
    if (zelcor_session_init(model_, &sp, &session_) != ZELCOR_OK) session_ = nullptr;
  }
  ~OursRunner() {
    if (session_ != nullptr) zelcor_session_free(session_);
    if (model_ != nullptr) zelcor_model_free(model_);
  }
  bool ok() const { return session_ != nullptr; }

  // Milliseconds of the run without its mel front end; negative on failure.
  double run(const std::vector<float>& audio) {
    const auto start = Clock::now();
    if (zelcor_run(session_, audio.data(), static_cast<int>(audio.size()), nullptr) != ZELCOR_OK) return -1;
    const double total = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    zelcor_timings t;
    zelcor_timings_init(&t);
    zelcor_get_timings(session_, &t);
    return total - t.mel_ms;
  }
  const zelcor::gigaam::GigaamSession& session() const {
    return static_cast<const zelcor::gigaam::GigaamSession&>(*session_);
  }
  int mel_bands() const { return static_cast<const zelcor::gigaam::GigaamModel&>(*model_).hp.num_mels; }

 private:
  zelcor_model* model_ = nullptr;
  zelcor_session* session_ = nullptr;
};

class OrtRunner {
 public:
  OrtRunner(Ort::Env& env, const std::string& path, int threads) {
    Ort::SessionOptions so;
    so.SetIntraOpNumThreads(threads);
    so.SetInterOpNumThreads(1);
    so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    session_ = std::make_unique<Ort::Session>(env, path.c_str(), so);
  }
  // Runs on mel [bands, frames], band-major as the engine keeps it.
  double run(const std::vector<float>& mel, int bands, std::vector<float>* encoded) {
    const int64_t frames = static_cast<int64_t>(mel.size()) / bands;
    input_ = mel;
    const int64_t shape[] = {1, bands, frames};
    Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    Ort::Value in = Ort::Value::CreateTensor<float>(info, input_.data(), input_.size(), shape, 3);
    const char* in_names[] = {"mel"};
    const char* out_names[] = {"encoded", "log_probs"};
    const auto start = Clock::now();
    auto out = session_->Run(Ort::RunOptions{nullptr}, in_names, &in, 1, out_names, 2);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (encoded != nullptr) {
      const size_t n = out[0].GetTensorTypeAndShapeInfo().GetElementCount();
      const float* p = out[0].GetTensorData<float>();
      encoded->assign(p, p + n);
    }
    return ms;
  }

 private:
  std::unique_ptr<Ort::Session> session_;
  std::vector<float> input_;
};

std::string first_line_with(const char* path, const std::string& prefix) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return "";
}

// What the figures depend on: the processor, its load, and the instruction sets ggml's CPU backend uses.
void print_machine() {
  std::string model = first_line_with("/proc/cpuinfo", "model name");
  if (const size_t colon = model.find(':'); colon != std::string::npos) model = model.substr(colon + 2);
  std::string load = first_line_with("/proc/loadavg", "");
  std::printf("# cpu: %s, %u hardware threads, load average %s\n", model.c_str(),
              std::thread::hardware_concurrency(), load.substr(0, load.find(' ')).c_str());
  std::string features;
  zelcor::load_backend_modules();
  if (ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU")) {
    using GetFeatures = ggml_backend_feature* (*)(ggml_backend_reg_t);
    auto get = reinterpret_cast<GetFeatures>(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"));
    for (ggml_backend_feature* f = get != nullptr ? get(cpu) : nullptr; f != nullptr && f->name != nullptr; ++f)
      features += std::string(features.empty() ? "" : " ") + f->name + "=" + f->value;
  }
  std::printf("# ggml cpu backend: %s\n", features.empty() ? "(no feature list)" : features.c_str());
}

bool make_models(const std::string& dims, const std::string& cache) {
  const std::string cmd = "/usr/bin/python3 '" QUORVEL_GIGAAM_ONNX_MAKER "' --dims " + dims + " --out-dir '" +
                          cache + "' >&2";
  return std::system(cmd.c_str()) == 0;
}

int compare(Ort::Env& env, const Options& o, const std::string& dims, int threads, int seconds) {
  const std::string base = o.cache + "/gigaam-" + dims + "-ctc";
  OursRunner ours(base + ".gguf", threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s.gguf\n", base.c_str());
    return 1;
  }
  OrtRunner ort(env, base + ".onnx", threads);
  const std::vector<float> audio =
      zelcor::testkit::seeded_values(7, static_cast<size_t>(seconds) * kSampleRate, 0.3f);

  // The first run after the load, and the agreement of the encoders on the engine's mel.
  const double ours_first = ours.run(audio);
  if (ours_first < 0) return 1;
  const std::vector<float> mel = ours.session().mel;
  const std::vector<float> ours_enc = ours.session().encoded;
  std::vector<float> ort_enc;
  const double ort_first = ort.run(mel, ours.mel_bands(), &ort_enc);
  if (ort_enc.size() != ours_enc.size()) {
    std::fprintf(stderr, "encoder sizes differ: ours %zu, onnxruntime %zu\n", ours_enc.size(), ort_enc.size());
    return 1;
  }
  double max_diff = 0;
  for (size_t i = 0; i < ours_enc.size(); ++i)
    max_diff = std::max(max_diff, static_cast<double>(std::fabs(ours_enc[i] - ort_enc[i])));
  if (max_diff > kAgreeTolerance) {
    std::fprintf(stderr, "encoders disagree: max |diff| %.3g > %.3g\n", max_diff, kAgreeTolerance);
    return 1;
  }

  std::vector<double> ours_ms;
  std::vector<double> ort_ms;
  for (int i = 0; i < o.runs; ++i) {
    const double a = ours.run(audio);
    if (a < 0) return 1;
    ours_ms.push_back(a);
    ort_ms.push_back(ort.run(mel, ours.mel_bands(), nullptr));
  }
  const Stats a = stats(ours_ms);
  const Stats b = stats(ort_ms);
  std::printf("%-8s %7d %4ds %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %7.2f %10.2g\n", dims.c_str(), threads,
              seconds, ours_first, a.min_ms, a.median_ms, ort_first, b.min_ms, b.median_ms,
              b.median_ms / a.median_ms, max_diff);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.cache = default_cache();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--dims") o.dims = split(value);
    else if (key == "--threads") o.threads = split_ints(value);
    else if (key == "--seconds") o.seconds = split_ints(value);
    else if (key == "--runs") o.runs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--cache") o.cache = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  std::filesystem::create_directories(o.cache);
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "gigaam-onnx-bench");
  print_machine();
  std::printf("%-8s %7s %5s %10s %10s %10s %10s %10s %10s %7s %10s\n", "dims", "threads", "audio", "ours_1st",
              "ours_min", "ours_med", "ort_1st", "ort_min", "ort_med", "ratio", "max_diff");
  int failures = 0;
  for (const std::string& dims : o.dims) {
    if (!make_models(dims, o.cache)) {
      std::fprintf(stderr, "make_models.py failed for %s\n", dims.c_str());
      return 1;
    }
    for (int threads : o.threads)
      for (int seconds : o.seconds) failures += compare(env, o, dims, threads, seconds);
  }
  return failures == 0 ? 0 : 1;
}
