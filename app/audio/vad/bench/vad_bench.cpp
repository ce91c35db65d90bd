// Per-frame cost of each voice-activity back end behind the smoothing stage, as the
// microphone worker runs it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "audio/vad/create_vad.h"

namespace {

using namespace quorvel::audio;

// One second of a voiced-sounding signal: a 140 Hz pulse train through a few formant tones.
std::vector<float> test_signal() {
  std::vector<float> audio(16'000);
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double t = static_cast<double>(i) / 16'000.0;
    const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * t);
    audio[i] = static_cast<float>(envelope * (0.3 * std::sin(2.0 * M_PI * 140.0 * t) +
                                              0.2 * std::sin(2.0 * M_PI * 700.0 * t) +
                                              0.1 * std::sin(2.0 * M_PI * 1'200.0 * t)));
  }
  return audio;
}

void BM_VadFrame(benchmark::State& state, VadBackend backend) {
  const auto app = quorvel::core::AppHandle::create(
      {.paths = {.resource_dir = [] { return std::filesystem::path(QUORVEL_BENCH_RESOURCE_DIR); }}});
  auto created = create_vad(backend, app);
  if (!created) {
    state.SkipWithError(created.error().message.c_str());
    return;
  }
  auto& vad = *created.value().detector;
  const std::size_t f = created.value().frame_samples;
  const auto audio = test_signal();
  std::size_t start = 0;
  for (auto _ : state) {
    auto kept = vad.push_frame(std::span(audio).subspan(start, f));
    benchmark::DoNotOptimize(kept);
    start = start + 2 * f <= audio.size() ? start + f : 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_ms"] = static_cast<double>(f) / 16.0;
}

BENCHMARK_CAPTURE(BM_VadFrame, silero, VadBackend::Silero);
BENCHMARK_CAPTURE(BM_VadFrame, earshot, VadBackend::Earshot);

}  // namespace
