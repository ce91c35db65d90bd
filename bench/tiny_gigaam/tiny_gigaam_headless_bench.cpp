// Real-time factor of the tiny GigaAM CTC model through the product's headless path:
// `quorvel --transcribe-file held_out.wav --model tiny-gigaam-ctc --repeat 5 --json` in a private
// home whose models folder holds the model. The file is 30 s of held-out-voice sentences made by the
// sentence generator and joined by sox. The counters come from the result line, whose "rtf" is audio
// seconds per second of the best run; "compute_per_audio" is its inverse, the convention of
// tiny_gigaam_rtf_bench. The iteration time is the best run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"
#include "tiny_gigaam_support.h"

namespace {

namespace fs = std::filesystem;
using quorvel::tiny_gigaam::TempDir;

const fs::path kBinary = QUORVEL_BINARY;
constexpr const char* kModelId = "tiny-gigaam-ctc";
// Enough held-out sentences (about 2 s each) to fill the 30 s file.
constexpr int kSentences = 24;
constexpr int kSeed = 5050;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// HOME is the root itself; no config or runtime folder, no time zone.
constexpr quorvel::shell::PrivateHomeLayout kBenchLayout{
    .home_folder = false, .config_folder = false, .runtime_folder = false, .utc = false};

fs::path created(const TempDir& dir) {
  if (dir.path().empty()) throw std::runtime_error("mkdtemp failed");
  return dir.path();
}

// A private home with the tiny model and the 30 s file; removed at exit.
struct BenchHome {
  TempDir root{"tiny_gigaam_headless_bench_"};
  quorvel::shell::PrivateHome private_home{created(root), kBenchLayout};
  fs::path audio;

  BenchHome() {
    const fs::path models = private_home.models();
    fs::create_directories(models);
    fs::copy_file(quorvel::tiny_gigaam::model_path(), models / (std::string(kModelId) + ".gguf"));

    const fs::path speech = root.path() / "speech";
    const auto utterances = quorvel::tiny_gigaam::synthesize_held_out(speech, kSentences, kSeed);
    if (utterances.size() != static_cast<size_t>(kSentences))
      throw std::runtime_error("sentence generator failed");
    audio = root.path() / "held_out.wav";
    std::string join = "sox";
    for (const auto& u : utterances) join += " " + quoted(u.wav);
    join += " " + quoted(audio) + " trim 0 30";
    if (std::system(join.c_str()) != 0) throw std::runtime_error("failed: " + join);
  }
};

void BM_TinyGigaamHeadlessThirtySeconds(benchmark::State& state) {
  static BenchHome home;
  for (auto _ : state) {
    const auto result =
        quorvel::shell::run_process(kBinary,
                                    {kBinary.string(), "--transcribe-file", home.audio.string(), "--model",
                                     kModelId, "--repeat", "5", "--json"},
                                    home.private_home.environment());
    if (result.status != 0) {
      state.SkipWithError(("quorvel failed: " + result.err).c_str());
      return;
    }
    const auto line = quorvel::core::json::parse(result.out).to_json();
    state.SetIterationTime(line["best_ms"].get<double>() / 1000.0);
    state.counters["rtf"] = line["rtf"].get<double>();
    state.counters["compute_per_audio"] = 1.0 / line["rtf"].get<double>();
    state.counters["best_ms"] = line["best_ms"].get<double>();
    state.counters["load_ms"] = line["load_ms"].get<double>();
    state.counters["audio_secs"] = line["audio_secs"].get<double>();
  }
  state.SetLabel(kModelId);
}
BENCHMARK(BM_TinyGigaamHeadlessThirtySeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
