#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gigaam_fixture.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {

// Collects the library's log lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  static void callback(int level, const char* message, void* user_data);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A fixture file in a per-test temporary directory, removed with the object.
class FixtureFile {
 public:
  explicit FixtureFile(const testkit::GgufFixture& fixture);
  ~FixtureFile();
  FixtureFile(const FixtureFile&) = delete;
  FixtureFile& operator=(const FixtureFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A loaded model with one session on the CPU, freed with the object.
struct LoadedModel {
  explicit LoadedModel(const testkit::GgufFixture& fixture, int n_threads = 1);
  ~LoadedModel();
  LoadedModel(const LoadedModel&) = delete;
  LoadedModel& operator=(const LoadedModel&) = delete;

  FixtureFile file;
  zelcor_status load_status = ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_model* model = nullptr;
  zelcor_session* session = nullptr;
};

// Loads a fixture with the CPU backend; returns the load status and frees the model.
zelcor_status load_status_of(const testkit::GgufFixture& fixture);

// 16 kHz audio: `bursts` sine bursts of `burst_s` seconds, each preceded by `gap_s` of zeros, then a
// final gap.
std::vector<float> sine_bursts(int bursts, double burst_s, double gap_s, double hz = 440.0,
                               float amplitude = 0.3f);

// Deterministic noise-like audio of `n` samples.
std::vector<float> noise_audio(size_t n, uint64_t seed, float amplitude = 0.2f);

}  // namespace zelcor::gigaam::test
