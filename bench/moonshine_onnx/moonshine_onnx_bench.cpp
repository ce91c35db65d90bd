// Our engine against onnxruntime on the same Moonshine weights, in F32 and quantised. make_models.py
// writes a PyTorch Moonshine (seeded, at the released tiny and base dimensions) once as GGUF and as
// three ONNX graphs (the encoder, the cross-attention keys and values, the decoder step with its
// self-attention cache), in F32 and as onnxruntime's dynamically quantised int8 graphs, into a cache
// folder; this program writes the GGUF file's quantised copies beside them (every product matrix of
// the encoder and decoder blocks and the token embedding, which is also the head, as Q8_0, and as Q4_K
// where a row splits into its blocks, else Q4_0). Both sides transcribe the same seeded audio: the F32
// encoders must agree within kAgreeTolerance (the largest |difference| of any encoder output value)
// and the F32 decodes must give the same text, or the program fails. onnxruntime decodes under our
// rules (first token from index 1 on, greedy, to the end token or the file's last decoder position, the
// engine's repetition guard), one step graph run per position with the cache's outputs fed back as inputs.
// Then it times whole transcriptions of both sides alternately (ours, onnxruntime, ours, ...) after a
// warm-up: ours in F32 against onnxruntime in F32, ours in Q8_0 and in Q4_K against onnxruntime's int8.
// Each row prints the decoder positions run, the first transcription after the load, the median and
// the spread ((max - min) / median) per side, the ratio of the medians (onnxruntime / ours; above 1
// means ours is faster), on one thread also the ratio of the medians of the calling thread's processor
// time (cpu_r), each side's median encoder time and decode time per position (cross keys and values
// and every step, over the positions) with their ratios, the largest encoder difference from
// onnxruntime's graph of the same precision, each side's deviation from onnxruntime's F32 encoder
// output (relative RMS), whether both texts are the same, and the load average at the row's end,
// marked when above the machine's hardware threads.
// onnxruntime's encoder and cross graphs run with workers that block once a run ends, its step graph
// with spinning workers: no pool spins on the cores while another computes. Each timed transcription
// waits --settle-ms after the other side's first.
//
// --head-pad N runs ours on a GGUF file whose heads are padded to a multiple of N (0: not padded) rather
// than 8 as in the released files; the ONNX graphs never pad.
//
// Usage: zelcor_moonshine_onnx_bench [--dims tiny,base] [--threads 1,4] [--seconds 10,30] [--runs 7]
//                                    [--precisions f32,q8_0,q4_k] [--head-pad 8] [--settle-ms 100]
//                                    [--cache DIR]
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine_report.h"
#include "peer_figures.h"
#include "precisions.h"
#include "runners.h"
#include "side_by_side.h"
#include "side_by_side_row.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::bench {
namespace {

constexpr double kAgreeTolerance = 2e-3;
constexpr int kReleasedHeadPad = 8;

// The blocks' attention and feed-forward matrices and the token embedding.
bool moonshine_product_matrix(const char* name) {
  return std::strcmp(name, "dec.token_embd.weight") == 0 || encoder_decoder_block_matrix(name);
}

struct Medians {
  std::vector<double> encode[2];
  std::vector<double> per_position[2];
  void add(int side, const RunSplit& s) {
    encode[side].push_back(s.encode_ms);
    per_position[side].push_back(s.ms_per_position());
  }
};

struct Options : SideBySideOptions {
  int head_pad = kReleasedHeadPad;
};

int compare(Ort::Env& env, const Options& o, const std::string& dims, const Precision& p, int threads,
            int seconds, References& references) {
  const std::string base = o.cache + "/moonshine-" + dims;
  const std::string pad = o.head_pad == kReleasedHeadPad ? "" : "-pad" + std::to_string(o.head_pad);
  const std::string gguf = model_file(base + pad + ".gguf", p, moonshine_product_matrix);
  if (gguf.empty()) return 1;
  OursRunner ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtRunner ort(env, base, p.quantised ? "-int8.onnx" : ".onnx", threads, ours.decoder_layers(),
                ours.start_token(), ours.end_token(), ours.positions());
  const std::vector<float> audio =
      testkit::seeded_values(7, static_cast<size_t>(seconds) * kRowSampleRate, 0.3f);
  const double ours_first = ours.run(audio);
  if (ours_first < 0) return 1;
  const double ort_first = ort.run(audio, true);
  if (ort.encoded().size() != ours.encoded().size()) {
    std::fprintf(stderr, "encoder sizes differ: ours %zu, onnxruntime %zu\n", ours.encoded().size(),
                 ort.encoded().size());
    return 1;
  }
  const bool same_text = ours.text() == ours.text_of(ort.tokens());
  RowAgreement agreement;
  if (!row_agreement(ours, ort, p, "encoder", kAgreeTolerance, same_text, "text", references, seconds, agreement))
    return 1;
  Medians m;
  const PairTimes times = time_alternately(
      [&](double& cpu) {
        const double ms = ours.run(audio);
        cpu = ours.cpu_ms();
        m.add(0, ours.split());
        return ms;
      },
      [&](double& cpu) {
        const double ms = ort.run(audio, false);
        cpu = ort.cpu_ms();
        m.add(1, ort.split());
        return ms;
      },
      o.runs, o.settle_ms);
  if (!times.ok) return 1;
  const Stats& a = times.ours;
  const Stats& b = times.ort;
  const double enc[2] = {stats(m.encode[0]).median_ms, stats(m.encode[1]).median_ms};
  const double pos[2] = {stats(m.per_position[0]).median_ms, stats(m.per_position[1]).median_ms};
  const MachineLoad load = machine_load();
  std::printf(
      "%-5s %-5s %7d %4ds %4d/%-4d %9.1f %9.1f %5.1f%% %9.1f %9.1f %5.1f%% %6.2f %s %8.1f %8.1f %5.2f %8.3f "
      "%8.3f "
      "%5.2f %8.2g %s %6s %6.2f%s\n",
      dims.c_str(), p.name, threads, seconds, ours.split().positions, ort.split().positions, ours_first,
      a.median_ms, a.spread_percent, ort_first, b.median_ms, b.spread_percent, b.median_ms / a.median_ms,
      cpu_ratio_column(times, threads).c_str(), enc[0], enc[1], enc[1] / enc[0], pos[0], pos[1],
      pos[1] / pos[0], agreement.max_diff, agreement.deviations.c_str(), same_text ? "same" : "differ", load.average,
      load.loaded ? " loaded" : "");
  std::fflush(stdout);
  return 0;
}

int bench_main(const Options& o) {
  return run_benchmark("moonshine-onnx-bench", o, [&o](Ort::Env& env) {
    std::printf(
        "%-5s %-5s %7s %5s %9s %9s %9s %6s %9s %9s %6s %6s %6s %8s %8s %5s %8s %8s %5s %8s %8s %8s %6s %6s\n",
        "dims", "prec", "threads", "audio", "pos o/r", "ours_1st", "ours_med", "spread", "ort_1st", "ort_med",
        "spread", "ratio", "cpu_r", "ours_enc", "ort_enc", "enc_r", "ours_pos", "ort_pos", "pos_r", "max|d|",
        "ours_dev", "ort_dev", "text", "load");
    return run_rows(
        o,
        [&o](const std::string& dims) {
          return run_model_maker(
              QUORVEL_MOONSHINE_ONNX_MAKER,
              "--dims " + dims + " --head-pad " + std::to_string(o.head_pad) + " --out-dir '" + o.cache + "'");
        },
        std::bind_front(compare, std::ref(env), std::cref(o)));
  });
}

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  zelcor::bench::Options o;
  o.dims = {"tiny", "base"};
  o.cache = zelcor::bench::default_cache("moonshine-onnx");
  const int status = zelcor::bench::parse_side_by_side_options(
      argc, argv, o, [&o](const std::string& key, const std::string& value) {
        if (key != "--head-pad") return false;
        o.head_pad = std::max(0, std::atoi(value.c_str()));
        return true;
      });
  return status != 0 ? status : zelcor::bench::bench_main(o);
}
