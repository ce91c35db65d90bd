// Frames per second of the engine's feature front ends on espeak-ng speech.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/frontend/kaldi_fbank.h"
#include "core/frontend/mel_frontend.h"

namespace {

std::vector<float> synthesize_speech() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zelcor_frontend_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "speech.wav").string();
  const std::string raw = (dir / "speech.f32").string();
  const std::string text =
      "Dictation turns speech into text. The engine computes log mel features for every ten milliseconds of "
      "audio.";
  std::vector<float> samples;
  if (std::system(("espeak-ng -v en -w '" + wav + "' '" + text + "'").c_str()) == 0 &&
      std::system(("sox '" + wav + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw + "'").c_str()) ==
          0) {
    std::ifstream in(raw, std::ios::binary);
    samples.resize(std::filesystem::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  std::filesystem::remove_all(dir);
  return samples;
}

// 30 seconds at 16 kHz, the speech repeated.
const std::vector<float>& thirty_seconds() {
  static const std::vector<float> audio = [] {
    const std::vector<float> speech = synthesize_speech();
    std::vector<float> out;
    if (speech.empty()) return out;
    out.reserve(30 * 16000);
    while (out.size() < 30 * 16000) out.insert(out.end(), speech.begin(), speech.end());
    out.resize(30 * 16000);
    return out;
  }();
  return audio;
}

// Median wall times (ms) of MelFrontend::compute before the banded projection, the planned
// recursive FFT and the block split of the frames, from the unchanged code built in the release
// preset and run interleaved with the new code (3 runs of 3 repetitions each) on the 8-core
// development machine under a load average of about 55.
struct BeforeTime {
  int64_t seconds;
  int64_t n_fft;
  int64_t threads;
  double ms;
};
constexpr BeforeTime before_times[] = {
    {10, 512, 1, 8.6},  {10, 512, 4, 13.8},  {10, 512, 8, 39.4},  {10, 400, 1, 53.9},
    {10, 400, 4, 52.0}, {10, 400, 8, 73.7},  {30, 512, 1, 39.2},  {30, 512, 4, 99.5},
    {30, 512, 8, 77.0}, {30, 400, 1, 162.0}, {30, 400, 4, 130.8}, {30, 400, 8, 168.4},
};

double before_ms(int64_t seconds, int64_t n_fft, int64_t threads) {
  for (const BeforeTime& t : before_times)
    if (t.seconds == seconds && t.n_fft == n_fft && t.threads == threads) return t.ms;
  return 0.0;
}

void BM_MelFrontend(benchmark::State& state) {
  const std::vector<float>& speech = thirty_seconds();
  if (speech.empty()) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  const size_t seconds = static_cast<size_t>(state.range(0));
  const std::vector<float> audio(speech.begin(),
                                 speech.begin() + static_cast<std::ptrdiff_t>(seconds * 16000));
  zelcor::MelFrontendConfig config;
  config.n_fft = static_cast<int32_t>(state.range(1));
  const zelcor::MelFrontend frontend(config);
  const int32_t threads = static_cast<int32_t>(state.range(2));
  std::vector<float> features;
  int32_t mels = 0;
  int32_t frames = 0;
  for (auto _ : state) {
    frontend.compute(audio.data(), audio.size(), features, mels, frames, threads, 0);
    benchmark::DoNotOptimize(features.data());
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["before_ms"] = before_ms(state.range(0), state.range(1), state.range(2));
}
// The real time column is the time now; before_ms the same case before.
BENCHMARK(BM_MelFrontend)
    ->ArgNames({"seconds", "n_fft", "threads"})
    ->ArgsProduct({{10, 30}, {512, 400}, {1, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_KaldiFbank(benchmark::State& state) {
  const std::vector<float>& audio = thirty_seconds();
  if (audio.empty()) {
    state.SkipWithError("espeak-ng or sox failed");
    return;
  }
  zelcor::KaldiFbankConfig config;
  config.n_mels = 80;
  config.sample_rate = 16000;
  config.frame_length = 400;
  config.frame_shift = 160;
  config.lfr_m = 7;
  config.lfr_n = 6;
  config.out_dim = 560;
  config.scale_to_int16 = true;
  const zelcor::KaldiFbank fbank(std::move(config));
  const size_t frames = (audio.size() - 400) / 160 + 1;
  std::vector<float> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fbank.compute(audio.data(), audio.size(), out));
  }
  state.counters["frames_per_second"] = benchmark::Counter(
      static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_KaldiFbank)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
