// Real-time factor of the tiny GigaAM CTC model through the product's headless path:
// `quorvel --transcribe-file held_out.wav --model tiny-gigaam-ctc --repeat 5 --json` in a private
// home whose models folder holds the model. The file is 30 s of held-out-voice sentences made by the
// sentence generator and joined by sox. The counters come from the result line, whose "rtf" is audio
// seconds per second of the best run; "compute_per_audio" is its inverse, the convention of
// tiny_gigaam_rtf_bench. The iteration time is the best run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_value.h"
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

// A private home with the tiny model and the 30 s file; removed at exit.
struct BenchHome {
  TempDir root{"tiny_gigaam_headless_bench_"};
  fs::path audio;
  std::map<std::string, std::string> environment;

  BenchHome() {
    if (root.path().empty()) throw std::runtime_error("mkdtemp failed");
    const fs::path models = root.path() / "data" / "app.quorvel.desktop" / "models";
    fs::create_directories(models);
    fs::create_directories(root.path() / "state");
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

    environment = {{"HOME", root.path().string()},
                   {"XDG_DATA_HOME", (root.path() / "data").string()},
                   {"XDG_STATE_HOME", (root.path() / "state").string()},
                   {"XDG_CACHE_HOME", (root.path() / "cache").string()},
                   {"QUORVEL_LOG", "off"}};
    for (const char* passed : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(passed)) environment[passed] = value;
  }
};

void BM_TinyGigaamHeadlessThirtySeconds(benchmark::State& state) {
  static BenchHome home;
  for (auto _ : state) {
    const auto result =
        quorvel::shell::run_process(kBinary,
                                    {kBinary.string(), "--transcribe-file", home.audio.string(), "--model",
                                     kModelId, "--repeat", "5", "--json"},
                                    home.environment);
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
