#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "side_by_side.h"
#include "testkit/gguf_fixture.h"

// The runs of one row of a side-by-side benchmark, for any pair of runners: `Ours` with
// run(audio) -> ms, cpu_ms(), mel(), mel_bands() and encoded(); `Peer` with
// run(mel, bands, keep_outputs) -> ms, cpu_ms() and encoded(); for the split rows both also with
// encode_ms() and decode_ms().
namespace zelcor::bench {

inline constexpr int kRowSampleRate = 16000;

struct RowStart {
  std::vector<float> audio;  // seeded, the same for every row of one length
  std::vector<float> mel;    // our features of it, onnxruntime's input
  double ours_first = -1;    // the first run after the load
  double peer_first = -1;
};

// Runs ours once on `seconds` of seeded audio and the peer once on our features, keeping both sides'
// outputs; false (the reason on stderr) when ours fails or the encoder outputs differ in size.
template <class Ours, class Peer>
bool start_row(Ours& ours, Peer& peer, int seconds, RowStart& r) {
  r.audio = testkit::seeded_values(7, static_cast<size_t>(seconds) * kRowSampleRate, 0.3f);
  r.ours_first = ours.run(r.audio);
  if (r.ours_first < 0) return false;
  r.mel = ours.mel();
  r.peer_first = peer.run(r.mel, ours.mel_bands(), true);
  if (peer.encoded().size() != ours.encoded().size()) {
    std::fprintf(stderr, "encoder sizes differ: ours %zu, onnxruntime %zu\n", ours.encoded().size(),
                 peer.encoded().size());
    return false;
  }
  return true;
}

// What a row's first runs show of both sides' encoded(): the largest difference and the deviation
// columns.
struct RowAgreement {
  double max_diff = 0;
  std::string deviations;
};

// Compares both sides' encoded() after start_row and passes the row through f32_gate (`compared`,
// `tolerance`, whether the heads' results, `what`, are the same); false when the gate fails.
template <class Ours, class Peer>
bool row_agreement(const Ours& ours, const Peer& peer, const Precision& p, const char* compared, double tolerance,
                   bool same, const char* what, References& references, int seconds, RowAgreement& a) {
  a.max_diff = max_abs_difference(ours.encoded(), peer.encoded());
  if (!f32_gate(p.quantised, compared, a.max_diff, tolerance, same, what, peer.encoded(), references, seconds))
    return false;
  a.deviations = deviation_columns(ours.encoded(), peer.encoded(), references, seconds);
  return true;
}

// The row's timed runs of both sides on what start_row gave them.
template <class Ours, class Peer>
PairTimes time_row(Ours& ours, Peer& peer, const RowStart& r, const SideBySideOptions& o) {
  return time_alternately(
      [&](double& cpu) {
        const double ms = ours.run(r.audio);
        cpu = ours.cpu_ms();
        return ms;
      },
      [&](double& cpu) {
        const double ms = peer.run(r.mel, ours.mel_bands(), false);
        cpu = peer.cpu_ms();
        return ms;
      },
      o.runs, o.settle_ms);
}

// time_row for runners that also give encode_ms() and decode_ms() of their last run.
template <class Ours, class Peer>
PairTimes time_split_row(Ours& ours, Peer& peer, const RowStart& r, const SideBySideOptions& o,
                         SplitMedians& split) {
  std::vector<double> encode[2], decode[2];
  const PairTimes times = time_alternately(
      [&](double& cpu) {
        const double ms = ours.run(r.audio);
        cpu = ours.cpu_ms();
        encode[0].push_back(ours.encode_ms());
        decode[0].push_back(ours.decode_ms());
        return ms;
      },
      [&](double& cpu) {
        const double ms = peer.run(r.mel, ours.mel_bands(), false);
        cpu = peer.cpu_ms();
        encode[1].push_back(peer.encode_ms());
        decode[1].push_back(peer.decode_ms());
        return ms;
      },
      o.runs, o.settle_ms);
  split = {stats(encode[0]).median_ms, stats(decode[0]).median_ms, stats(encode[1]).median_ms,
           stats(decode[1]).median_ms};
  return times;
}

}  // namespace zelcor::bench
