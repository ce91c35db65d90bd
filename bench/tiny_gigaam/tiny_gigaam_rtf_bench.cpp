// Real-time factor of the tiny GigaAM CTC model through the C interface: the reference utterances
// of the model's fixture, recognised one after another; "rtf" is seconds of compute per second of audio.
#include <benchmark/benchmark.h>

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
  Recognizer recognizer(static_cast<int>(state.range(0)));
  if (recognizer.load_status() != ZELCOR_OK || audio.empty()) {
    state.SkipWithError("tiny GigaAM model or reference audio missing");
    return;
  }
  double audio_seconds = 0.0;
  for (const auto& a : audio) audio_seconds += static_cast<double>(a.size()) / 16000.0;
  for (auto _ : state) {
    for (const auto& a : audio) {
      if (recognizer.run(a) != ZELCOR_OK) {
        state.SkipWithError("recognition failed");
        return;
      }
    }
  }
  state.counters["rtf"] = benchmark::Counter(audio_seconds * static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["audio_s"] = audio_seconds;
}
BENCHMARK(BM_TinyGigaamRun)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
