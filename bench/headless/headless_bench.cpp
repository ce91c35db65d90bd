// Runs `quorvel --transcribe-file thirty_seconds.wav --repeat 5 --json` in a private home and
// reports the result line's real-time factor, best run and load time as counters; the iteration
// time is the best run. Speech comes from espeak-ng, cut by sox to exactly 30 s at 16 kHz mono.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_value.h"
#include "shell/tests/run_process.h"

namespace {

namespace fs = std::filesystem;

const fs::path kBinary = QUORVEL_BINARY;
const fs::path kFixtureTool = QUORVEL_GIGAAM_FIXTURE_TOOL;

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A private home with one model and the 30 s file; removed at exit.
struct BenchHome {
  fs::path root;
  std::string model_id;
  fs::path audio;
  std::map<std::string, std::string> environment;

  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "quorvel-headless-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root = pattern;
    const fs::path models = root / "data" / "app.quorvel.desktop" / "models";
    fs::create_directories(models);
    fs::create_directories(root / "state");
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
    environment = {{"HOME", root.string()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"XDG_STATE_HOME", (root / "state").string()},
                   {"XDG_CACHE_HOME", (root / "cache").string()},
                   {"QUORVEL_LOG", "off"}};
    for (const char* passed : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(passed)) environment[passed] = value;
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
                                    home.environment);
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
