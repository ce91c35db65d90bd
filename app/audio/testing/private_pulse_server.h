#pragma once
// A PulseAudio daemon of the test's own: a private runtime folder, home and client
// configuration (autospawn off), so no real audio server is touched. The environment of the
// process points at it while the object lives; destroying it kills the daemon, restores the
// environment and removes the folder.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/testing/scoped_env.h"
#include "support/ci_prerequisite.h"

namespace quorvel::audio::testing {

// A process playing a WAV file; destroying it waits for the end of playback.
class Playback {
 public:
  explicit Playback(pid_t pid) : pid_(pid) {}
  Playback(Playback&& other) noexcept;
  Playback& operator=(Playback&&) = delete;
  Playback(const Playback&) = delete;
  ~Playback();
  // True when the player ran to the end without an error.
  bool wait();

 private:
  pid_t pid_;
};

class PrivatePulseServer {
 public:
  PrivatePulseServer();
  ~PrivatePulseServer();
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  // Starts the daemon with the native protocol and `modules` ("module-null-sink sink_name=x").
  // Returns why it cannot run here, or nothing once it accepts clients.
  std::optional<std::string> start(const std::vector<std::string>& modules = {});
  bool running() const { return daemon_pid_ > 0; }

  // Each returns false when pactl fails.
  bool load_module(const std::string& module_and_arguments);
  bool unload_module(const std::string& module_name);
  bool set_default_source(const std::string& name);
  bool set_default_sink(const std::string& name);

  // Plays a sound file into `sink` (paplay); blocking, or in the background.
  bool play(const std::string& sink, const std::filesystem::path& file);
  Playback start_playing(const std::string& sink, const std::filesystem::path& file);

  // Kills the daemon now (a vanished server); the folder and environment stay until destruction.
  void kill();

  const std::filesystem::path& root() const { return root_; }
  // The daemon's and the helper commands' output, for failure messages.
  std::string log() const;

 private:
  bool run(const std::vector<std::string>& argv);

  std::filesystem::path root_;
  std::vector<std::unique_ptr<ScopedEnv>> environment_;
  pid_t daemon_pid_ = 0;
};

// Writes `text` spoken by espeak-ng as a WAV file; false when espeak-ng cannot run.
bool write_speech_wav(const std::string& text, const std::filesystem::path& file);

// Samples of a sound file as mono float at `rate` (sox); empty when sox fails.
std::vector<float> read_resampled_mono(const std::filesystem::path& file, int rate);

// Starts the daemon of `server`; when it cannot start, the test is skipped outside CI and
// fails under it (setup installs PulseAudio), with the reason.
#define QUORVEL_START_PULSE(server, ...)                                                             \
  do {                                                                                               \
    if (auto quorvel_pulse_failure = (server).start(__VA_ARGS__)) {                                  \
      QUORVEL_MISSING_PREREQUISITE("a PulseAudio daemon cannot be started here: " + *quorvel_pulse_failure); \
    }                                                                                                \
  } while (false)

}  // namespace quorvel::audio::testing
