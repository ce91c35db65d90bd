#pragma once

#include <malloc.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "precisions.h"
#include "side_by_side.h"
#include "side_by_side_row.h"
#include "split_row_report.h"
#include "testkit/gguf_fixture.h"

// The side-by-side benchmark of an encoder-decoder family: for each dims, length, thread count and
// precision one row of both sides on the same weights after the same prompt, decoding greedily
// until end-of-text or `tokens` tokens, after the F32 encoders are checked to agree and both F32
// decoders to give the same text. `Ours` is a split row runner (side_by_side_row.h) constructed from
// (file, threads, tokens) with ok(), text(), prompt(), eos() and text_of(tokens); `Peer` one
// constructed from (env, encoder graph, base path, threads, prompt, eos, tokens) with tokens().
namespace zelcor::bench {

// What differs between the families.
struct EncDecFamily {
  const char* name;           // the files "<name>-<dims>*" in the cache
  const char* maker;          // the model maker's path
  size_t prompt_tokens;       // the prompt our engine puts before the transcript
  double agree_tolerance;     // of the largest |difference| of any F32 encoder output value
};

// The run's options besides the shared ones: "--tokens N" (100) and "--one-side 1" (0).
struct EncDecRun {
  int tokens = 100;
  bool one_side = false;
};

// Drops a side's model and gives the freed memory back to the system (the allocator keeps freed blocks
// below its mmap threshold, which the large weights raise, for the process otherwise).
template <class Side>
void release(std::unique_ptr<Side>& side) {
  side.reset();
  malloc_trim(0);
}

// One row. With `one_side` only one side's model is in memory at a time (for models too large to
// hold both): each timed run loads its side, runs once to warm it and times the second run.
template <class Ours, class Peer>
int compare_enc_dec_row(Ort::Env& env, const EncDecFamily& f, const SideBySideOptions& o, const EncDecRun& r,
                        const std::string& dims, const Precision& p, int threads, int seconds,
                        References& references) {
  const std::string base = o.cache + "/" + f.name + "-" + dims;
  const std::string gguf = model_file(base + ".gguf", p, conformer_product_matrix);
  if (gguf.empty()) return 1;
  const auto make_ours = [&] { return std::make_unique<Ours>(gguf, threads, r.tokens); };
  std::unique_ptr<Ours> ours = make_ours();
  if (!ours->ok() || ours->prompt().size() != f.prompt_tokens) {
    std::fprintf(stderr, "could not load %s, or its prompt is not of %zu tokens\n", gguf.c_str(), f.prompt_tokens);
    return 1;
  }
  const std::vector<int32_t> prompt = ours->prompt();
  const int32_t eos = ours->eos();
  const int bands = ours->mel_bands();
  const std::string graph = base + (p.quantised ? "-int8.onnx" : ".onnx");
  const auto make_peer = [&] {
    return std::make_unique<Peer>(env, graph, base, threads, prompt, eos, r.tokens);
  };
  RowStart row;
  row.audio = testkit::seeded_values(7, static_cast<size_t>(seconds) * kRowSampleRate, 0.3f);
  row.ours_first = ours->run(row.audio);
  if (row.ours_first < 0) return 1;
  row.mel = ours->mel();
  const std::vector<float> ours_encoded = ours->encoded();
  const std::string text = ours->text();
  if (r.one_side) release(ours);
  std::unique_ptr<Peer> peer = make_peer();
  row.peer_first = peer->run(row.mel, bands, true);
  const std::vector<float> peer_encoded = peer->encoded();
  const std::vector<int32_t> peer_tokens = peer->tokens();
  if (r.one_side) release(peer);
  if (peer_encoded.size() != ours_encoded.size()) {
    std::fprintf(stderr, "encoder sizes differ: ours %zu, onnxruntime %zu\n", ours_encoded.size(),
                 peer_encoded.size());
    return 1;
  }
  if (ours == nullptr) ours = make_ours();
  const bool same_text = text == ours->text_of(peer_tokens);
  if (r.one_side) release(ours);
  const double max_diff = max_abs_difference(ours_encoded, peer_encoded);
  if (!f32_gate(p.quantised, "encoder", max_diff, f.agree_tolerance, same_text, "text", peer_encoded,
                references, seconds))
    return 1;
  const std::string deviations = deviation_columns(ours_encoded, peer_encoded, references, seconds);
  std::vector<double> encode[2], decode[2];
  const auto timed = [&](auto& runner, auto&& make, auto&& run, int side, double& cpu) {
    std::remove_reference_t<decltype(make())> loaded;
    if (runner == nullptr) {
      loaded = make();
      if (run(*loaded) < 0) return -1.0;
    }
    auto& on = runner != nullptr ? *runner : *loaded;
    const double ms = run(on);
    cpu = on.cpu_ms();
    encode[side].push_back(on.encode_ms());
    decode[side].push_back(on.decode_ms());
    if (loaded != nullptr) release(loaded);
    return ms;
  };
  const auto run_ours = [&](Ours& s) { return s.run(row.audio); };
  const auto run_peer = [&](Peer& s) { return s.run(row.mel, bands, false); };
  const PairTimes times = time_alternately(
      [&](double& cpu) { return timed(ours, make_ours, run_ours, 0, cpu); },
      [&](double& cpu) { return timed(peer, make_peer, run_peer, 1, cpu); }, o.runs, o.settle_ms);
  if (!times.ok) return 1;
  const SplitMedians split{stats(encode[0]).median_ms, stats(decode[0]).median_ms, stats(encode[1]).median_ms,
                           stats(decode[1]).median_ms};
  const size_t n = peer_tokens.size();
  print_split_row(dims, p, threads, seconds, row.ours_first, row.peer_first, times, split,
                  n > 0 ? 1.0 / static_cast<double>(n) : 0.0, 2, n, max_diff, deviations, same_text);
  return 0;
}

// A family's main: the shared options and EncDecRun's, the cache "<name>-onnx" by default,
// then the benchmark: 0 when every row ran and passed its gate, 2 on an unknown option.
template <class Ours, class Peer>
int enc_dec_side_by_side_main(int argc, char** argv, const EncDecFamily& f) {
  // Onnxruntime's loop has no repetition guard; ours stops at a repeated block unless this is set.
  setenv("ZELCOR_NO_REPETITION_GUARD", "1", 1);
  SideBySideOptions o;
  o.cache = default_cache(std::string(f.name) + "-onnx");
  EncDecRun r;
  const int status = parse_side_by_side_options(argc, argv, o, [&r](const std::string& key, const std::string& value) {
    if (key == "--tokens")
      r.tokens = std::max(1, std::atoi(value.c_str()));
    else if (key == "--one-side")
      r.one_side = std::atoi(value.c_str()) != 0;
    else
      return false;
    return true;
  });
  if (status != 0) return status;
  return run_benchmark(std::string(f.name) + "-onnx-bench", o, [&](Ort::Env& env) {
    print_split_columns("tok", "text");
    return run_rows(
        o,
        [&](const std::string& dims) {
          return run_model_maker(f.maker, "--dims " + dims + " --out-dir '" + o.cache + "'");
        },
        [&](const std::string& dims, const Precision& p, int threads, int seconds, References& references) {
          return compare_enc_dec_row<Ours, Peer>(env, f, o, r, dims, p, threads, seconds, references);
        });
  });
}

}  // namespace zelcor::bench
