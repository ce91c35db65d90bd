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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "avx2_only_cpu.h"
#include "held_out_wer.h"
#include "machine_report.h"
#include "peer_figures.h"
#include "precisions.h"
#include "runners.h"
#include "side_by_side.h"
#include "side_by_side_row.h"

namespace zelcor::bench {
namespace {

constexpr double kAgreeTolerance = 1e-3;
constexpr int kHeldOutSentences = 50;
constexpr int kHeldOutSeed = 5050;

struct Options : SideBySideOptions {
  bool wer = true;
};

bool run_script(const std::string& args) { return run_model_maker(QUORVEL_GIGAAM_ONNX_MAKER, args); }

int compare(Ort::Env& env, const Options& o, const std::string& dims, const Precision& p, int threads,
            int seconds, References& references) {
  const std::string base = o.cache + "/gigaam-" + dims + "-ctc";
  const std::string gguf = model_file(base + ".gguf", p, conformer_product_matrix);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtRunner ort(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), threads);
  RowStart row;
  if (!start_row(ours, ort, seconds, row)) return 1;
  if (!p.quantised) {
    const double max_diff = max_abs_difference(ours.encoded(), ort.encoded());
    if (max_diff > kAgreeTolerance) {
      std::fprintf(stderr, "F32 encoders disagree: max |diff| %.3g > %.3g\n", max_diff, kAgreeTolerance);
      return 1;
    }
    references[seconds] = ort.encoded();
  }
  const std::string deviations = deviation_columns(ours.encoded(), ort.encoded(), references, seconds);
  const PairTimes times = time_row(ours, ort, row, o);
  if (!times.ok) return 1;
  const Stats& a = times.ours;
  const Stats& b = times.ort;
  const MachineLoad load = machine_load();
  std::printf("%-8s %-5s %7d %4ds %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %s %6.2f%s\n", dims.c_str(),
              p.name, threads, seconds, row.ours_first, a.median_ms, a.spread_percent, row.peer_first, b.median_ms,
              b.spread_percent, b.median_ms / a.median_ms, cpu_ratio_column(times, threads).c_str(),
              deviations.c_str(), load.average, load.loaded ? " loaded" : "");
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
    const std::string file = model_file(gguf, p, conformer_product_matrix);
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
  int failures = run_rows(
      o,
      [&o](const std::string& dims) { return run_script("--dims " + dims + " --out-dir '" + o.cache + "'"); },
      std::bind_front(compare, std::ref(env), std::cref(o)));
  if (failures < 0) return 1;
  if (o.wer) failures += held_out_wer(env, o);
  // Again at the end: onnxruntime asks the CPU at its first session, after the report above.
  std::printf("%s", avx2_only_cpu_report().c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  zelcor::bench::Options o;
  o.cache = zelcor::bench::default_cache("gigaam-onnx");
  const int status = zelcor::bench::parse_side_by_side_options(
      argc, argv, o, [&o](const std::string& key, const std::string& value) {
        if (key != "--wer") return false;
        o.wer = std::atoi(value.c_str()) != 0;
        return true;
      });
  return status != 0 ? status : zelcor::bench::bench_main(o);
}
