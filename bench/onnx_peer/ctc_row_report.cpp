#include "ctc_row_report.h"

#include <cstdio>

#include "machine_report.h"

namespace zelcor::bench {

bool make_ctc_models(const CtcFamily& f, const std::string& dims, const std::string& cache) {
  return run_model_maker(f.maker, "--dims " + dims + " --out-dir '" + cache + "'");
}

void print_ctc_columns() {
  std::printf("%-8s %-5s %7s %5s %9s %9s %6s %9s %9s %6s %6s %6s %8s %8s %8s %6s %6s\n", "dims", "prec",
              "threads", "audio", "ours_1st", "ours_med", "spread", "ort_1st", "ort_med", "spread", "ratio",
              "cpu_r", "max|d|", "ours_dev", "ort_dev", "tokens", "load");
}

void print_ctc_row(const std::string& dims, const Precision& p, int threads, int seconds, double ours_first,
                   double peer_first, const PairTimes& times, double max_diff, const std::string& deviations,
                   bool same_tokens) {
  const Stats& a = times.ours;
  const Stats& b = times.ort;
  const MachineLoad load = machine_load();
  std::printf("%-8s %-5s %7d %4ds %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %8.2g %s %6s %6.2f%s\n",
              dims.c_str(), p.name, threads, seconds, ours_first, a.median_ms, a.spread_percent, peer_first,
              b.median_ms, b.spread_percent, b.median_ms / a.median_ms, cpu_ratio_column(times, threads).c_str(),
              max_diff, deviations.c_str(), same_tokens ? "same" : "differ", load.average,
              load.loaded ? " loaded" : "");
  std::fflush(stdout);
}

}  // namespace zelcor::bench
