// Real-time factor of the tiny GigaAM CTC model through the C interface: the reference utterances
// of the model's fixture, recognised one after another; "rtf" is seconds of compute per second of audio.
// "mel_ms", "encode_ms" and "decode_ms" are the engine's own phase times per utterance; the rest of
// "run_ms" (the whole call per utterance) is set-up outside those phases.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "tiny_gigaam_support.h"

namespace {

using quorvel::tiny_gigaam::Recognizer;

std::vector<std::vector<float>> reference_audio() {
  std::vector<std::vector<float>> audio;
  const std::filesystem::path dir = quorvel::tiny_gigaam::fixture_dir() / "reference";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".wav") audio.push_back(quorvel::tiny_gigaam::read_wav(entry.path()));
  }
  return audio;
}

void BM_TinyGigaamRun(benchmark::State& state) {
  const std::vector<std::vector<float>> audio = reference_audio();
  Recognizer recognizer(quorvel::tiny_gigaam::Head::kCtc, static_cast<int>(state.range(0)));
  if (recognizer.load_status() != ZELCOR_OK || audio.empty()) {
    state.SkipWithError("tiny GigaAM model or reference audio missing");
    return;
  }
  double audio_seconds = 0.0;
  for (const auto& a : audio) audio_seconds += static_cast<double>(a.size()) / 16000.0;
  double run_ms = 0.0;
  double mel_ms = 0.0;
  double encode_ms = 0.0;
  double decode_ms = 0.0;
  for (auto _ : state) {
    for (const auto& a : audio) {
      const auto start = std::chrono::steady_clock::now();
      if (recognizer.run(a) != ZELCOR_OK) {
        state.SkipWithError("recognition failed");
        return;
      }
      run_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      zelcor_timings timings;
      zelcor_timings_init(&timings);
      zelcor_get_timings(recognizer.session(), &timings);
      mel_ms += timings.mel_ms;
      encode_ms += timings.encode_ms;
      decode_ms += timings.decode_ms;
    }
  }
  const double runs = static_cast<double>(state.iterations()) * static_cast<double>(audio.size());
  state.counters["mel_ms"] = mel_ms / runs;
  state.counters["encode_ms"] = encode_ms / runs;
  state.counters["decode_ms"] = decode_ms / runs;
  state.counters["run_ms"] = run_ms / runs;
  state.counters["rtf"] = benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["audio_s"] = audio_seconds;
}
BENCHMARK(BM_TinyGigaamRun)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
