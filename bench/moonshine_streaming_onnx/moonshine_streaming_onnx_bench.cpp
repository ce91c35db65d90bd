// Our engine against onnxruntime on the same Moonshine streaming weights, as live streams, in F32 and
// quantised. make_models.py writes a PyTorch Moonshine streaming model (seeded, at the released tiny
// model's dimensions, or a small one whose rows run in seconds) once as GGUF and as the five ONNX
// graphs of a Moonshine streaming folder (frontend, encoder, adapter, cross_kv, decoder_kv), in F32 and
// with onnxruntime's dynamically quantised int8 products, into a cache folder; this program writes the
// GGUF file's quantised copies beside them (every product matrix of the encoder and decoder blocks and
// the output head as Q8_0, and as Q4_K where a row splits into its blocks, else Q4_0).
// Both sides take the same seeded audio in the same chunks (--chunk-ms, 80 ms by default: the chunk the
// app's ONNX engine gives its frontend), as a microphone feeds a stream: ours through zelcor_stream_feed
// and zelcor_stream_finalize (decode interval 240 ms), onnxruntime through the five graphs under our
// stream's rules (ort_stream.h). The F32 sides' cross-attention keys of every frame must agree within
// kAgreeTolerance (the largest |difference|) and both sides' final tokens must be the same, or the
// program fails. Then it runs whole streams of both sides alternately (ours, onnxruntime, ours, ...)
// after a first one: ours in F32 against onnxruntime in F32, ours in Q8_0 and in Q4_K against
// onnxruntime's int8.
// Each row prints, per side, the compute of one chunk's feed (the median over every chunk of the timed
// streams, and the median over the streams of each one's longest chunk), the time from the end of
// speech (just before the last chunk is fed) to the final text (median and spread, (max - min) /
// median) with their ratios (onnxruntime / ours; above 1 means ours is faster), on one thread also the
// ratio of the medians of the calling thread's processor time of the whole stream (cpu_r), the decodes
// of a stream on each side, the final token count, the largest cross-key difference from onnxruntime's
// graphs of the same precision, each side's deviation from onnxruntime's F32 cross keys (relative RMS),
// whether both final token lists are the same, and the load average at the row's end, marked when above
// the machine's hardware threads. Each timed stream waits --settle-ms after the other side's.
//
// Usage: zelcor_moonshine_streaming_onnx_bench [--dims released,tiny] [--threads 1,4] [--seconds 10]
//                                              [--runs 7] [--precisions f32,q8_0,q4_k] [--chunk-ms 80]
//                                              [--settle-ms 100] [--cache DIR]
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "machine_report.h"
#include "ort_stream.h"
#include "ours_stream.h"
#include "peer_figures.h"
#include "precisions.h"
#include "quantised_copy.h"
#include "side_by_side.h"
#include "side_by_side_row.h"
#include "testkit/gguf_fixture.h"

namespace zelcor::bench {
namespace {

constexpr double kAgreeTolerance = 2e-3;
constexpr int kDefaultChunkMs = 80;
constexpr int kSamplesPerMs = kRowSampleRate / 1000;

// The blocks' attention and feed-forward matrices and the output head: the products onnxruntime's int8
// graphs quantise.
bool streaming_product_matrix(const char* name) {
  return std::strcmp(name, "dec.lm_head.weight") == 0 || encoder_decoder_block_matrix(name);
}

struct Options : SideBySideOptions {
  int chunk_ms = kDefaultChunkMs;
};

// A side's first stream as row_agreement compares it: its cross keys.
struct Keys {
  const std::vector<float>& keys;
  const std::vector<float>& encoded() const { return keys; }
};

// A side's chunk figures over the timed streams.
struct ChunkFigures {
  std::vector<double> all;
  std::vector<double> longest;
  void add(const StreamRun& r) {
    all.insert(all.end(), r.chunk_ms.begin(), r.chunk_ms.end());
    longest.push_back(*std::max_element(r.chunk_ms.begin(), r.chunk_ms.end()));
  }
  double median() const { return stats(all).median_ms; }
  double max() const { return stats(longest).median_ms; }
};

void print_columns() {
  std::printf("%-8s %-5s %7s %5s %5s %8s %8s %8s %8s %6s %9s %6s %9s %6s %6s %6s %7s %6s %8s %8s %8s %6s %6s\n",
              "dims", "prec", "threads", "audio", "chunk", "ours_chk", "ours_max", "ort_chk", "ort_max", "chk_r",
              "ours_fin", "spread", "ort_fin", "spread", "fin_r", "cpu_r", "dec o/r", "tokens", "max|d|",
              "ours_dev", "ort_dev", "tokens", "load");
}

int compare(Ort::Env& env, const Options& o, const std::string& dims, const Precision& p, int threads,
            int seconds, References& references) {
  const std::string folder = o.cache + "/moonshine-streaming-" + dims;
  const std::string gguf = model_file(folder + "/model.gguf", p, streaming_product_matrix);
  if (gguf.empty()) return 1;
  OursStream ours(gguf, threads);
  if (!ours.ok()) {
    std::fprintf(stderr, "could not load %s\n", gguf.c_str());
    return 1;
  }
  OrtStream ort(env, folder, p.quantised, threads, ours.hparams());
  const std::vector<float> audio =
      testkit::seeded_values(7, static_cast<size_t>(seconds) * kRowSampleRate, 0.3f);
  const size_t chunk = static_cast<size_t>(o.chunk_ms) * kSamplesPerMs;
  const StreamRun ours_first = ours.run(audio, chunk, true);
  if (!ours_first.ok()) return 1;
  const StreamRun ort_first = ort.run(audio, chunk, true);
  if (ours_first.cross_keys.size() != ort_first.cross_keys.size()) {
    std::fprintf(stderr, "cross keys differ in size: ours %zu, onnxruntime %zu\n", ours_first.cross_keys.size(),
                 ort_first.cross_keys.size());
    return 1;
  }
  const bool same = ours_first.tokens == ort_first.tokens;
  RowAgreement agreement;
  if (!row_agreement(Keys{ours_first.cross_keys}, Keys{ort_first.cross_keys}, p, "cross keys", kAgreeTolerance,
                     same, "final tokens", references, seconds, agreement))
    return 1;
  ChunkFigures chunks[2];
  bool failed = false;
  const auto side = [&](int at, const std::function<StreamRun()>& stream) {
    return [&, at, stream](double& cpu) {
      const StreamRun r = stream();
      if (!r.ok()) {
        failed = true;
        return -1.0;
      }
      chunks[at].add(r);
      cpu = r.cpu_ms;
      return r.final_ms;
    };
  };
  const PairTimes times = time_alternately(side(0, [&] { return ours.run(audio, chunk, false); }),
                                           side(1, [&] { return ort.run(audio, chunk, false); }), o.runs,
                                           o.settle_ms);
  if (!times.ok || failed) return 1;
  const MachineLoad load = machine_load();
  const double chunk_median[2] = {chunks[0].median(), chunks[1].median()};
  std::printf(
      "%-8s %-5s %7d %4ds %3dms %8.2f %8.2f %8.2f %8.2f %6.2f %9.1f %5.1f%% %9.1f %5.1f%% %6.2f %s %3d/%-3d %6zu "
      "%8.2g %s %6s %6.2f%s\n",
      dims.c_str(), p.name, threads, seconds, o.chunk_ms, chunk_median[0], chunks[0].max(), chunk_median[1],
      chunks[1].max(), chunk_median[1] / chunk_median[0], times.ours.median_ms, times.ours.spread_percent,
      times.ort.median_ms, times.ort.spread_percent, times.ort.median_ms / times.ours.median_ms,
      cpu_ratio_column(times, threads).c_str(), ours_first.decodes, ort_first.decodes, ours_first.tokens.size(),
      agreement.max_diff, agreement.deviations.c_str(), same ? "same" : "differ", load.average,
      load.loaded ? " loaded" : "");
  std::fflush(stdout);
  return 0;
}

int bench_main(const Options& o) {
  return run_benchmark("moonshine-streaming-onnx-bench", o, [&o](Ort::Env& env) {
    print_columns();
    return run_rows(
        o,
        [&o](const std::string& dims) {
          return run_model_maker(QUORVEL_MOONSHINE_STREAMING_ONNX_MAKER,
                                 "--dims " + dims + " --out-dir '" + o.cache + "'");
        },
        std::bind_front(compare, std::ref(env), std::cref(o)));
  });
}

}  // namespace
}  // namespace zelcor::bench

int main(int argc, char** argv) {
  zelcor::bench::Options o;
  o.seconds = {10};
  o.cache = zelcor::bench::default_cache("moonshine-streaming-onnx");
  const int status = zelcor::bench::parse_side_by_side_options(
      argc, argv, o, [&o](const std::string& key, const std::string& value) {
        if (key != "--chunk-ms") return false;
        o.chunk_ms = std::max(1, std::atoi(value.c_str()));
        return true;
      });
  return status != 0 ? status : zelcor::bench::bench_main(o);
}
