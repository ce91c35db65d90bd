#include "split_row_report.h"

#include <cstdio>

#include "machine_report.h"

namespace zelcor::bench {

void print_split_columns(const char* decode, const char* same) {
  const std::string d(decode);
  std::printf(
      "%-8s %-5s %7s %5s %9s %9s %6s %9s %9s %6s %6s %6s %8s %8s %6s %8s %8s %6s %6s %8s %8s %8s %6s %6s\n",
      "dims", "prec", "threads", "audio", "ours_1st", "ours_med", "spread", "ort_1st", "ort_med", "spread",
      "ratio", "cpu_r", "ours_enc", "ort_enc", "enc_r", ("ours_" + d).c_str(), ("ort_" + d).c_str(),
      (d + "_r").c_str(), "tokens", "max|d|", "ours_dev", "ort_dev", same, "load");
}

void print_split_row(const std::string& dims, const Precision& p, int threads, int seconds, double ours_first,
                     double peer_first, const PairTimes& times, const SplitMedians& split, double decode_scale,
                     int decode_decimals, size_t tokens, double max_diff, const std::string& deviations,
                     bool same) {
  const double enc[] = {split.ours_encode, split.peer_encode};
  const double dec[] = {split.ours_decode * decode_scale, split.peer_decode * decode_scale};
  const MachineLoad load = machine_load();
  std::printf(
      "%-8s %-5s %7d %4ds %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %8.1f %8.1f %6.2f %8.*f %8.*f "
      "%6.2f %6zu %8.2g %s %6s %6.2f%s\n",
      dims.c_str(), p.name, threads, seconds, ours_first, times.ours.median_ms, times.ours.spread_percent,
      peer_first, times.ort.median_ms, times.ort.spread_percent, times.ort.median_ms / times.ours.median_ms,
      cpu_ratio_column(times, threads).c_str(), enc[0], enc[1], enc[1] / enc[0], decode_decimals, dec[0],
      decode_decimals, dec[1], dec[1] / dec[0], tokens, max_diff, deviations.c_str(), same ? "same" : "differ",
      load.average, load.loaded ? " loaded" : "");
  std::fflush(stdout);
}

}  // namespace zelcor::bench
