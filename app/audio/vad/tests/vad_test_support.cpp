#include "vad_test_support.h"

#include <sndfile.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace quorvel::audio::testing {

namespace fs = std::filesystem;

namespace {

std::vector<float> read_wav(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

fs::path resource_dir() { return QUORVEL_TEST_RESOURCE_DIR; }

core::AppHandle app_with_resources(const fs::path& dir) {
  return core::AppHandle::create({.paths = {.resource_dir = [dir] { return dir; }}});
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorvel_vad_XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

bool write_probe_models(const fs::path& dir) {
  const fs::path script = fs::path(QUORVEL_TEST_SOURCE_DIR) / "vad" / "tests" / "make_probe_models.py";
  return run("/usr/bin/python3 " + quoted(script) + " " + quoted(dir));
}

std::optional<SpeechFixture> spoken_sentence_between_silences(const fs::path& dir) {
  const fs::path raw = dir / "spoken_raw.wav", trimmed = dir / "spoken_trimmed.wav",
                 padded = dir / "spoken.wav";
  // The silence effect, applied forwards and reversed, cuts espeak-ng's own leading and trailing quiet.
  if (!run("espeak-ng -v en -s 150 -w " + quoted(raw) +
           " 'the quick brown fox jumps over the lazy dog and runs far away into the woods'") ||
      !run("sox " + quoted(raw) + " -r 16000 -c 1 -b 16 " + quoted(trimmed) +
           " silence 1 0.02 1% reverse silence 1 0.02 1% reverse") ||
      !run("sox " + quoted(trimmed) + " " + quoted(padded) + " pad 1 1")) {
    return std::nullopt;
  }
  const std::size_t speech_length = read_wav(trimmed).size();
  SpeechFixture fixture{read_wav(padded), 16'000, 16'000 + speech_length};
  if (speech_length < 16'000 || fixture.samples.size() != speech_length + 32'000) return std::nullopt;
  return fixture;
}

std::vector<float> quiet_noise(const fs::path& dir) {
  const fs::path noise = dir / "noise.wav";
  if (!run("sox -n -r 16000 -c 1 -b 16 " + quoted(noise) + " synth 3 whitenoise vol 0.05")) return {};
  return read_wav(noise);
}

}  // namespace quorvel::audio::testing
