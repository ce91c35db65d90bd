// Runs `quorvel --transcribe-file thirty_seconds.wav --repeat 5 --json` in a private home and
// reports the result line's real-time factor, best run and load time as counters; the iteration
// time is the best run. Speech comes from espeak-ng, cut by sox to exactly 30 s at 16 kHz mono.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "shell/tests/private_home.h"
#include "shell/tests/run_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBinary = QUORVEL_BINARY;
const fs::path kFixtureTool = QUORVEL_GIGAAM_FIXTURE_TOOL;

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path temporary_root() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-headless-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// HOME is the root itself; no config or runtime folder, no time zone.
constexpr quorvel::shell::PrivateHomeLayout kBenchLayout{
    .home_folder = false, .config_folder = false, .runtime_folder = false, .utc = false};

// A private home with one model and the 30 s file; removed at exit.
struct BenchHome {
  fs::path root = temporary_root();
  quorvel::shell::PrivateHome private_home{root, kBenchLayout};
  std::string model_id;
  fs::path audio;

  BenchHome() {
    const fs::path models = private_home.models();
    fs::create_directories(models);
    if (const char* model = std::getenv("QUORVEL_BENCH_MODEL")) {
      const fs::path source = fs::absolute(model);
      model_id = source.stem().string();
      fs::create_symlink(source, models / source.filename());
    } else {
      model_id = "scripted-gigaam";
      shell(quoted(kFixtureTool) + " " + quoted(models / "scripted-gigaam.gguf"));
    }
    const fs::path spoken = root / "spoken.wav";
    audio = root / "thirty_seconds.wav";
    shell("espeak-ng -w " + quoted(spoken) +
          " 'Dictation turns speech into text. The quick brown fox jumps over the lazy dog.'");
    shell("sox -D " + quoted(spoken) + " -r 16000 -c 1 -b 16 -e signed-integer " + quoted(audio) +
          " pad 0 0.4 repeat 30 trim 0 30");
  }
  ~BenchHome() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void BM_HeadlessTranscribeThirtySeconds(benchmark::State& state) {
  static BenchHome home;
  for (auto _ : state) {
    const auto result =
        quorvel::shell::run_process(kBinary,
                                    {kBinary.string(), "--transcribe-file", home.audio.string(), "--model",
                                     home.model_id, "--repeat", "5", "--json"},
                                    home.private_home.environment());
    if (result.status != 0) {
      state.SkipWithError(("quorvel failed: " + result.err).c_str());
      return;
    }
    const auto line = quorvel::core::json::parse(result.out).to_json();
    state.SetIterationTime(line["best_ms"].get<double>() / 1000.0);
    state.counters["rtf"] = line["rtf"].get<double>();
    state.counters["best_ms"] = line["best_ms"].get<double>();
    state.counters["load_ms"] = line["load_ms"].get<double>();
    state.counters["audio_secs"] = line["audio_secs"].get<double>();
  }
  state.SetLabel(home.model_id);
}
BENCHMARK(BM_HeadlessTranscribeThirtySeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
