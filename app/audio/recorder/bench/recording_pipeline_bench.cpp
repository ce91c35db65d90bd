// Cost of one 50 ms read chunk through the recording pipeline (levels, conversion to 16 kHz,
// frames) at common device rates, without a detector; real time allows 50 ms per chunk.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/recorder/recording_pipeline.h"

namespace {

using namespace quorvel::audio;

void BM_RecordingChunk(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  RecordingPipeline pipeline(rate, nullptr, [](std::vector<float> levels) { benchmark::DoNotOptimize(levels); },
                             [](std::span<const float> kept) { benchmark::DoNotOptimize(kept.data()); });
  std::vector<float> chunk(rate / 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
  }
  pipeline.begin(VadMode::Off);
  std::size_t chunks = 0;
  for (auto _ : state) {
    pipeline.push(chunk);
    // Keep the recording from growing without bound across iterations.
    if (++chunks % 200 == 0) benchmark::DoNotOptimize(pipeline.take_recorded());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}

BENCHMARK(BM_RecordingChunk)->Arg(16'000)->Arg(44'100)->Arg(48'000)->Arg(96'000)->Unit(benchmark::kMicrosecond);

}  // namespace
