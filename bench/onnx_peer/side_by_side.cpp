#include "side_by_side.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "avx2_only_cpu.h"
#include "list_options.h"
#include "machine_report.h"
#include "precisions.h"

namespace zelcor::bench {

int parse_side_by_side_options(
    int argc, char** argv, SideBySideOptions& o,
    const std::function<bool(const std::string& key, const std::string& value)>& extra) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--dims")
      o.dims = split(value);
    else if (key == "--threads")
      o.threads = split_ints(value);
    else if (key == "--seconds")
      o.seconds = split_ints(value);
    else if (key == "--runs")
      o.runs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--settle-ms")
      o.settle_ms = std::max(0, std::atoi(value.c_str()));
    else if (key == "--precisions")
      o.precisions = split(value);
    else if (key == "--cache")
      o.cache = value;
    else if (!extra(key, value)) {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  for (const std::string& name : o.precisions) {
    if (precisions().count(name) == 0) {
      std::fprintf(stderr, "unknown precision %s (f32, q8_0, q4_k)\n", name.c_str());
      return 2;
    }
  }
  return 0;
}

void print_peer_report() {
  std::printf("%s", machine_report().c_str());
  std::printf("# onnxruntime %s\n", Ort::GetVersionString().c_str());
}

bool run_model_maker(const std::string& script, const std::string& args) {
  const std::string cmd = "/usr/bin/python3 '" + script + "' " + args + " >&2";
  return std::system(cmd.c_str()) == 0;
}

PairTimes time_alternately(const TimedRun& ours, const TimedRun& ort, int runs, int settle_ms) {
  std::vector<double> ms[2];
  std::vector<double> cpu_ms[2];
  const auto settle = [settle_ms] { std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms)); };
  for (int i = 0; i < runs; ++i) {
    settle();
    double cpu = 0;
    const double a = ours(cpu);
    if (a < 0) return {};
    ms[0].push_back(a);
    cpu_ms[0].push_back(cpu);
    settle();
    ms[1].push_back(ort(cpu));
    cpu_ms[1].push_back(cpu);
  }
  return {stats(ms[0]), stats(ms[1]), stats(cpu_ms[0]), stats(cpu_ms[1]), true};
}

std::string cpu_ratio_column(const PairTimes& times, int threads) {
  if (threads != 1) return "     -";
  char text[16];
  std::snprintf(text, sizeof(text), "%6.2f", times.ort_cpu.median_ms / times.ours_cpu.median_ms);
  return text;
}

bool f32_gate(bool quantised, const char* compared, double max_diff, double tolerance, bool same,
              const char* what, const std::vector<float>& peer_compared, References& references, int seconds) {
  if (quantised) return true;
  if (max_diff > tolerance || !same) {
    std::fprintf(stderr, "F32 sides disagree: %s max |diff| %.3g (tolerance %.3g), %s %s\n", compared,
                 max_diff, tolerance, what, same ? "the same" : "differ");
    return false;
  }
  references[seconds] = peer_compared;
  return true;
}

std::string deviation_columns(const std::vector<float>& ours, const std::vector<float>& ort,
                              const References& references, int seconds) {
  const auto reference = references.find(seconds);
  if (reference == references.end()) return "       -        -";
  char text[64];
  std::snprintf(text, sizeof(text), "%8.2g %8.2g", relative_rms(ours, reference->second),
                relative_rms(ort, reference->second));
  return text;
}

int run_rows(const SideBySideOptions& o, const std::function<bool(const std::string& dims)>& make,
             const RowRun& row) {
  int failures = 0;
  for (const std::string& dims : o.dims) {
    if (!make(dims)) {
      std::fprintf(stderr, "making the %s models failed\n", dims.c_str());
      return -1;
    }
    References references;
    for (int seconds : o.seconds)
      for (int threads : o.threads)
        for (const std::string& name : o.precisions)
          failures += row(dims, precisions().at(name), threads, seconds, references);
  }
  return failures;
}

int run_benchmark(const std::string& name, const SideBySideOptions& o,
                  const std::function<int(Ort::Env& env)>& rows) {
  std::filesystem::create_directories(o.cache);
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, name.c_str());
  print_peer_report();
  const int failures = rows(env);
  if (failures < 0) return 1;
  std::printf("%s", avx2_only_cpu_report().c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace zelcor::bench
