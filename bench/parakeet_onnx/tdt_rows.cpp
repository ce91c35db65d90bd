#include "tdt_rows.h"

#include <cstdio>
#include <vector>

#include "machine_report.h"
#include "ort_tdt_runner.h"
#include "peer_figures.h"
#include "runners.h"
#include "side_by_side_row.h"

namespace zelcor::bench {

void print_tdt_header() {
  std::printf(
      "%-8s %-5s %7s %5s %9s %9s %6s %9s %9s %6s %6s %6s %8s %8s %6s %8s %8s %6s %6s %8s %8s %8s %6s %6s\n",
      "dims", "prec", "threads", "audio", "ours_1st", "ours_med", "spread", "ort_1st", "ort_med", "spread",
      "ratio", "cpu_r", "ours_enc", "ort_enc", "enc_r", "ours_dec", "ort_dec", "dec_r", "tokens", "max|d|",
      "ours_dev", "ort_dev", "same", "load");
}

int compare_tdt(Ort::Env& env, const SideBySideOptions& o, const std::string& base, const std::string& dims,
                const Precision& p, int threads, int seconds, double tolerance, References& references) {
  const std::string gguf = model_file(base + ".gguf", p, conformer_product_matrix);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtTdtRunner ort(env, base + (p.quantised ? "-int8.onnx" : ".onnx"), base, threads, ours.tdt_rules());
  RowStart row;
  if (!start_row(ours, ort, seconds, row)) return 1;
  const double max_diff = max_abs_difference(ours.encoded(), ort.encoded());
  const bool same_tokens = ours.emissions() == ort.tokens();
  if (!f32_gate(p.quantised, "encoder", max_diff, tolerance, same_tokens, "tokens", ort.encoded(), references,
                seconds))
    return 1;
  const std::string deviations = deviation_columns(ours.encoded(), ort.encoded(), references, seconds);
  SplitMedians split;
  const PairTimes times = time_split_row(ours, ort, row, o, split);
  if (!times.ok) return 1;
  const double enc[] = {split.ours_encode, split.peer_encode};
  const double dec[] = {split.ours_decode, split.peer_decode};
  const MachineLoad load = machine_load();
  std::printf(
      "%-8s %-5s %7d %4ds %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %8.1f %8.1f %6.2f %8.1f %8.1f "
      "%6.2f %6zu "
      "%8.2g %s %6s %6.2f%s\n",
      dims.c_str(), p.name, threads, seconds, row.ours_first, times.ours.median_ms, times.ours.spread_percent,
      row.peer_first, times.ort.median_ms, times.ort.spread_percent,
      times.ort.median_ms / times.ours.median_ms, cpu_ratio_column(times, threads).c_str(), enc[0], enc[1],
      enc[1] / enc[0], dec[0], dec[1], dec[1] / dec[0], ours.emissions().size(), max_diff, deviations.c_str(),
      same_tokens ? "same" : "differ", load.average, load.loaded ? " loaded" : "");
  std::fflush(stdout);
  return 0;
}

}  // namespace zelcor::bench
