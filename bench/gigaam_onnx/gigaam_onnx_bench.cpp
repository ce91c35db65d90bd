// Our engine against onnxruntime on the same GigaAM CTC weights, in F32 and quantised. make_models.py
// writes the PyTorch module (seeded) once as GGUF through our exporter and as ONNX, in F32 and as
// onnxruntime's dynamically quantised int8 graph, into a cache folder; this program writes the GGUF
// file's quantised copies beside them (the products' matrices as Q8_0, and as Q4_K, the 4-bit type of
// the catalog's Q4_K_M files). It checks that both F32 encoders agree on the engine's own log-mel of
// seeded audio, then times encoder plus CTC head of both sides alternately (ours, onnxruntime, ours,
// ...) after a warm-up: ours in F32 against onnxruntime in F32, ours in Q8_0 and in Q4_K against
// onnxruntime's int8. Each row prints the first run after the load, the median and the spread
// ((max - min) / median) per side, the ratio of the medians (onnxruntime / ours; above 1 means ours is
// faster), on one thread also the ratio of the medians of the calling thread's processor time (cpu_r:
// the same ratio without the time slices other processes took on a shared machine), each side's
// deviation from onnxruntime's F32 encoder output (relative RMS), and the load average at the row's end,
// marked when above the machine's hardware threads.
// Our time is the whole zelcor_run less its mel front end; onnxruntime's is one Run on that mel.
// Each timed run waits --settle-ms after the other side's run first, so that onnxruntime's workers,
// which keep spinning for a while after a run, and ours are idle when the next one starts.
// Last, the trained tiny model of tests/fixtures/tiny_gigaam recognises 50 held-out-voice sentences in
// each precision of both sides, and its word error rate is printed for each.
//
// Usage: zelcor_gigaam_onnx_bench [--dims released,tiny] [--threads 1,4] [--seconds 10,30] [--runs 7]
//                                 [--precisions f32,q8_0,q4_k] [--wer 1] [--settle-ms 100] [--cache DIR]
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "held_out_wer.h"
#include "avx2_only_cpu.h"
#include "machine_report.h"
#include "quantised_copy.h"
#include "runners.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::bench {
namespace {

constexpr int kSampleRate = 16000;
constexpr double kAgreeTolerance = 1e-3;
constexpr int kHeldOutSentences = 50;
constexpr int kHeldOutSeed = 5050;

struct Options {
  std::vector<std::string> dims{"released", "tiny"};
  std::vector<int> threads{1, 4};
  std::vector<int> seconds{10, 30};
  std::vector<std::string> precisions{"f32", "q8_0", "q4_k"};
  int runs = 7;
  int settle_ms = 100;
  bool wer = true;
  std::string cache;
};

// A precision of ours and the onnxruntime graph it is timed against.
struct Precision {
  const char* name;
  bool quantised;
  Quantisation how;
};

const std::map<std::string, Precision>& precisions() {
  static const std::map<std::string, Precision> table{
      {"f32", {"f32", false, {}}},
      {"q8_0", {"q8_0", true, {GGML_TYPE_Q8_0, GGML_TYPE_Q8_0}}},
      // Rows narrower than Q4_K's 256 (the tiny models' 96) fall back to the 4-bit type of 32-blocks.
      {"q4_k", {"q4_k", true, {GGML_TYPE_Q4_K, GGML_TYPE_Q4_0}}},
  };
  return table;
}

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
  double median_ms = 0;
  double spread_percent = 0;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  return {median, 100.0 * (ms.back() - ms.front()) / median};
}

double relative_rms(const std::vector<float>& actual, const std::vector<float>& reference) {
  double diff = 0;
  double norm = 0;
  for (size_t i = 0; i < std::min(actual.size(), reference.size()); ++i) {
    const double d = static_cast<double>(actual[i]) - reference[i];
    diff += d * d;
    norm += static_cast<double>(reference[i]) * reference[i];
  }
  return norm > 0 ? std::sqrt(diff / norm) : 0.0;
}

bool run_script(const std::string& args) {
  const std::string cmd = "/usr/bin/python3 '" QUORVEL_GIGAAM_ONNX_MAKER "' " + args + " >&2";
  return std::system(cmd.c_str()) == 0;
}

// The quantised copy of `gguf` for `p` (made once), or `gguf` itself for F32.
std::string model_file(const std::string& gguf, const Precision& p) {
  if (!p.quantised) return gguf;
  const std::string copy = gguf.substr(0, gguf.size() - 5) + "-" + p.name + ".gguf";
  if (!std::filesystem::exists(copy)) {
    const std::string failure = write_quantised_copy(gguf, copy, p.how);
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", failure.c_str());
      return "";
    }
  }
  const MatrixTypeCounts c = count_matrix_types(copy, p.how);
  std::printf("# %s: %d product matrices as %s", std::filesystem::path(copy).filename().c_str(), c.as_type,
              ggml_type_name(p.how.type));
  if (p.how.fallback != p.how.type) std::printf(", %d as %s", c.as_fallback, ggml_type_name(p.how.fallback));
  std::printf(", %d other\n", c.other);
  return copy;
}

// Onnxruntime's F32 encoder output on the seeded audio of one length, the reference of the deviations.
using References = std::map<int, std::vector<float>>;

int compare(Ort::Env& env, const Options& o, const std::string& dims, const Precision& p, int threads,
            int seconds, References& references) {
  const std::string base = o.cache + "/gigaam-" + dims + "-ctc";
  const std::string gguf = model_file(base + ".gguf", p);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtRunner ort(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), threads);
  const std::vector<float> audio =
      zelcor::testkit::seeded_values(7, static_cast<size_t>(seconds) * kSampleRate, 0.3f);

  const double ours_first = ours.run(audio);
  if (ours_first < 0) return 1;
  const std::vector<float> mel = ours.mel();
  const double ort_first = ort.run(mel, ours.mel_bands(), true);
  if (ort.encoded().size() != ours.encoded().size()) {
    std::fprintf(stderr, "encoder sizes differ: ours %zu, onnxruntime %zu\n", ours.encoded().size(),
                 ort.encoded().size());
    return 1;
  }
  if (!p.quantised) {
    double max_diff = 0;
    for (size_t i = 0; i < ours.encoded().size(); ++i)
      max_diff = std::max(max_diff, static_cast<double>(std::fabs(ours.encoded()[i] - ort.encoded()[i])));
    if (max_diff > kAgreeTolerance) {
      std::fprintf(stderr, "F32 encoders disagree: max |diff| %.3g > %.3g\n", max_diff, kAgreeTolerance);
      return 1;
    }
    references[seconds] = ort.encoded();
  }
  const auto reference = references.find(seconds);
  char deviations[64] = "       -        -";
  if (reference != references.end()) {
    std::snprintf(deviations, sizeof(deviations), "%8.2g %8.2g", relative_rms(ours.encoded(), reference->second),
                  relative_rms(ort.encoded(), reference->second));
  }

  std::vector<double> ours_ms;
  std::vector<double> ort_ms;
  std::vector<double> ours_cpu_ms;
  std::vector<double> ort_cpu_ms;
  const auto settle = [&o] { std::this_thread::sleep_for(std::chrono::milliseconds(o.settle_ms)); };
  for (int i = 0; i < o.runs; ++i) {
    settle();
    const double a = ours.run(audio);
    if (a < 0) return 1;
    ours_ms.push_back(a);
    ours_cpu_ms.push_back(ours.cpu_ms());
    settle();
    ort_ms.push_back(ort.run(mel, ours.mel_bands(), false));
    ort_cpu_ms.push_back(ort.cpu_ms());
  }
  const Stats a = stats(ours_ms);
  const Stats b = stats(ort_ms);
  // On one thread both sides compute on the calling thread alone, so its processor time leaves out the
  // time slices that other processes took.
  char cpu_ratio[16] = "     -";
  if (threads == 1)
    std::snprintf(cpu_ratio, sizeof(cpu_ratio), "%6.2f", stats(ort_cpu_ms).median_ms / stats(ours_cpu_ms).median_ms);
  const MachineLoad load = machine_load();
  std::printf("%-8s %-5s %7d %4ds %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %s %6.2f%s\n", dims.c_str(),
              p.name, threads, seconds, ours_first, a.median_ms, a.spread_percent, ort_first, b.median_ms,
              b.spread_percent, b.median_ms / a.median_ms, cpu_ratio, deviations, load.average,
              load.loaded ? " loaded" : "");
  std::fflush(stdout);
  return 0;
}

// The trained tiny model in each precision of both sides on the held-out sentences.
int held_out_wer(Ort::Env& env, const Options& o) {
  namespace fs = std::filesystem;
  const std::string source = QUORVEL_TINY_GIGAAM_MODEL;
  const std::string base = o.cache + "/" + fs::path(source).stem().string();
  const std::string gguf = base + ".gguf";
  // A retrained model replaces the cached copy and everything made from it.
  if (!fs::exists(gguf) || fs::last_write_time(gguf) < fs::last_write_time(source)) {
    for (const char* made : {".onnx", "-int8.onnx", "-q8_0.gguf", "-q4_k.gguf"}) fs::remove(base + made);
    fs::copy_file(source, gguf, fs::copy_options::overwrite_existing);
  }
  if (!run_script("--from-gguf '" + gguf + "' --out-dir '" + o.cache + "'")) {
    std::fprintf(stderr, "make_models.py failed for %s\n", gguf.c_str());
    return 1;
  }
  std::vector<HeldOutModel> models;
  for (const std::string& name : o.precisions) {
    const Precision& p = precisions().at(name);
    const std::string file = model_file(gguf, p);
    if (file.empty()) return 1;
    models.push_back({std::string("ours ") + p.name, file, false});
  }
  if (models.empty()) return 0;
  models.push_back({"onnxruntime f32", base + ".onnx", true});
  models.push_back({"onnxruntime int8", base + "-int8.onnx", true});
  const std::vector<HeldOutUtterance> sentences =
      held_out_sentences(QUORVEL_TINY_GIGAAM_SPEECH, o.cache + "/held-out-" + std::to_string(kHeldOutSeed),
                         kHeldOutSentences, kHeldOutSeed);
  if (sentences.empty()) {
    std::fprintf(stderr, "the held-out sentences could not be made\n");
    return 1;
  }
  return print_held_out_wer(env, models, sentences) ? 0 : 1;
}

int bench_main(const Options& o) {
  std::filesystem::create_directories(o.cache);
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "gigaam-onnx-bench");
  std::printf("%s", machine_report().c_str());
  std::printf("%-8s %-5s %7s %5s %9s %9s %6s %9s %9s %6s %6s %6s %8s %8s %6s\n", "dims", "prec", "threads",
              "audio", "ours_1st", "ours_med", "spread", "ort_1st", "ort_med", "spread", "ratio", "cpu_r",
              "ours_dev", "ort_dev", "load");
  int failures = 0;
  for (const std::string& dims : o.dims) {
    if (!run_script("--dims " + dims + " --out-dir '" + o.cache + "'")) {
      std::fprintf(stderr, "make_models.py failed for %s\n", dims.c_str());
      return 1;
    }
    References references;
    for (int seconds : o.seconds)
      for (int threads : o.threads)
        for (const std::string& name : o.precisions)
          failures += compare(env, o, dims, precisions().at(name), threads, seconds, references);
  }
  if (o.wer) failures += held_out_wer(env, o);
  // Again at the end: onnxruntime asks the CPU at its first session, after the report above.
  std::printf("%s", avx2_only_cpu_report().c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  zelcor::bench::Options o;
  o.cache = zelcor::bench::default_cache();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--dims") o.dims = zelcor::bench::split(value);
    else if (key == "--threads") o.threads = zelcor::bench::split_ints(value);
    else if (key == "--seconds") o.seconds = zelcor::bench::split_ints(value);
    else if (key == "--runs") o.runs = std::max(1, std::atoi(value.c_str()));
    else if (key == "--settle-ms") o.settle_ms = std::max(0, std::atoi(value.c_str()));
    else if (key == "--precisions") o.precisions = zelcor::bench::split(value);
    else if (key == "--wer") o.wer = std::atoi(value.c_str()) != 0;
    else if (key == "--cache") o.cache = value;
    else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  for (const std::string& name : o.precisions) {
    if (zelcor::bench::precisions().count(name) == 0) {
      std::fprintf(stderr, "unknown precision %s (f32, q8_0, q4_k)\n", name.c_str());
      return 2;
    }
  }
  return zelcor::bench::bench_main(o);
}
