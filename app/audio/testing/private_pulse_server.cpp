#include "audio/testing/private_pulse_server.h"

#include "audio/testing/run_program.h"
#include "audio/testing/scoped_env.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvel::audio::testing {

namespace fs = std::filesystem;

namespace {

// Waits up to `limit` for the daemon (not our child: it daemonized) to end, through a pidfd,
// which becomes readable when the process exits; false when it still runs.
bool wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd ready{pidfd, POLLIN, 0};
  int polled = 0;
  do {
    polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
  } while (polled < 0 && errno == EINTR);
  ::close(pidfd);
  return polled > 0;
}

fs::path make_root() {
  std::string pattern = (fs::temp_directory_path() / "quorvel-pulse-XXXXXX").string();
  const char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  fs::create_directories(fs::path(made) / "run" / "pulse");
  fs::create_directories(fs::path(made) / "home");
  return made;
}

}  // namespace

Playback::Playback(Playback&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Playback::~Playback() { wait(); }

bool Playback::wait() {
  if (pid_ <= 0) return false;
  const bool ok = wait_for_program(pid_);
  pid_ = -1;
  return ok;
}

PrivatePulseServer::PrivatePulseServer() : root_(make_root()) {
  const fs::path runtime = root_ / "run";
  std::ofstream(root_ / "client.conf") << "autospawn = no\n";
  environment_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.string()));
  environment_.push_back(std::make_unique<ScopedEnv>("PULSE_RUNTIME_PATH", (runtime / "pulse").string()));
  environment_.push_back(std::make_unique<ScopedEnv>("HOME", (root_ / "home").string()));
  environment_.push_back(std::make_unique<ScopedEnv>("PULSE_CLIENTCONFIG", (root_ / "client.conf").string()));
  environment_.push_back(
      std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + (runtime / "pulse" / "native").string()));
}

PrivatePulseServer::~PrivatePulseServer() {
  kill();
  environment_.clear();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::optional<std::string> PrivatePulseServer::start(const std::vector<std::string>& modules) {
  if (running()) return "the daemon already runs";
  // The daemon reports success only once it is ready for clients; as root it runs as a user
  // daemon after a warning (no system mode).
  std::vector<std::string> argv = {"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "--system=false",
                                   "-n",         "--disallow-exit", "--use-pid-file=yes",
                                   "--load=module-native-protocol-unix"};
  for (const auto& module : modules) argv.push_back("--load=" + module);
  const fs::path daemon_log = root_ / "daemon.log";
  if (!run_program(argv, &daemon_log)) return "pulseaudio did not start: " + log();
  std::ifstream pid_file(root_ / "run" / "pulse" / "pid");
  pid_t pid = 0;
  if (!(pid_file >> pid) || pid <= 0) return "pulseaudio wrote no pid file: " + log();
  daemon_pid_ = pid;
  return std::nullopt;
}

bool PrivatePulseServer::run(const std::vector<std::string>& argv) {
  const fs::path command_log = root_ / "commands.log";
  return run_program(argv, &command_log);
}

bool PrivatePulseServer::load_module(const std::string& module_and_arguments) {
  std::vector<std::string> argv = {"pactl", "load-module"};
  std::istringstream words(module_and_arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  return run(argv);
}

bool PrivatePulseServer::unload_module(const std::string& module_name) {
  return run({"pactl", "unload-module", module_name});
}

bool PrivatePulseServer::set_default_source(const std::string& name) {
  return run({"pactl", "set-default-source", name});
}

bool PrivatePulseServer::set_default_sink(const std::string& name) { return run({"pactl", "set-default-sink", name}); }

bool PrivatePulseServer::play(const std::string& sink, const fs::path& file) {
  return start_playing(sink, file).wait();
}

Playback PrivatePulseServer::start_playing(const std::string& sink, const fs::path& file) {
  const fs::path command_log = root_ / "commands.log";
  return Playback(start_program({"paplay", "-d", sink, file.string()}, &command_log));
}

void PrivatePulseServer::kill() {
  if (daemon_pid_ <= 0) return;
  ::kill(daemon_pid_, SIGTERM);
  if (!wait_for_end(daemon_pid_, std::chrono::seconds(20))) {
    ::kill(daemon_pid_, SIGKILL);
    wait_for_end(daemon_pid_, std::chrono::seconds(20));
  }
  daemon_pid_ = 0;
}

std::string PrivatePulseServer::log() const {
  std::string text;
  for (const char* name : {"daemon.log", "commands.log"}) {
    std::ifstream in(root_ / name);
    text += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

bool write_speech_wav(const std::string& text, const fs::path& file) {
  return run_program({"espeak-ng", "-w", file.string(), text}, nullptr);
}

std::vector<float> read_resampled_mono(const fs::path& file, int rate) {
  std::string pattern = (fs::temp_directory_path() / "quorvel-resampled-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  close(fd);
  const fs::path raw = pattern;
  std::vector<float> samples;
  if (run_program({"sox", file.string(), "-t", "f32", "-c", "1", "-r", std::to_string(rate), raw.string()}, nullptr)) {
    std::ifstream in(raw, std::ios::binary | std::ios::ate);
    samples.resize(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
  }
  std::error_code ignored;
  fs::remove(raw, ignored);
  return samples;
}

}  // namespace quorvel::audio::testing
