#include "engine_supervisor/process/worker_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/debug_text.h"
#include "core/errno_text.h"
#include "core/log.h"
#include "engine_supervisor/process/executable_identity.h"
#include "engine_supervisor/process/redacted_response.h"
#include "engine_supervisor/process/worker_environment.h"
#include "engine_supervisor/process/worker_pumps.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/supervisor/supervisor_shared.h"
#include "engine_supervisor/supervisor_log.h"

extern char** environ;

namespace quorvel::engine_supervisor {

namespace {

constexpr const char* kUnresponsive = "unresponsive after closing its output; killed";
constexpr int kRequestPipeBytes = 1 << 20;

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// A pipe whose ends are close-on-exec; the child gets its end through dup2.
struct Pipe {
  int read = -1;
  int write = -1;
};

void close_all(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

struct StartedChild {
  pid_t pid = -1;
  int pidfd = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Forks and executes the open program `program_fd` with `argv` and `envp` and the three pipes as
// its standard streams. In the child only async-signal-safe calls run.
core::Result<StartedChild, std::string> start_child(int program_fd, std::vector<std::string> arguments,
                                              std::vector<std::string> environment) {
  std::array<Pipe, 3> pipes;
  for (auto& p : pipes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      const int error = errno;
      for (auto& q : pipes) close_all({q.read, q.write});
      return core::errno_text(error);
    }
    p = {fds[0], fds[1]};
  }
  // Requests carry up to minutes of audio: a larger buffer on standard input saves the writer
  // and the reader a wake-up per 64 KiB. Refused sizes keep the default.
  ::fcntl(pipes[0].write, F_SETPIPE_SZ, kRequestPipeBytes);
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Copies above every descriptor in use first, so no move overwrites a source still needed;
    // then the pipes become the standard streams and the program descriptor becomes 3.
    const int sources[4] = {pipes[0].read, pipes[1].write, pipes[2].write, program_fd};
    int copies[4];
    for (int i = 0; i < 4; ++i) {
      copies[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
      if (copies[i] < 0) ::_exit(127);
    }
    for (int i = 0; i < 4; ++i) {
      if (::dup2(copies[i], i) < 0) ::_exit(127);
    }
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_execveat, 3, "", argv.data(), envp.data(), AT_EMPTY_PATH);
    ::_exit(127);
  }
  const int fork_error = errno;
  close_all({pipes[0].read, pipes[1].write, pipes[2].write});
  if (pid < 0) {
    close_all({pipes[0].write, pipes[1].read, pipes[2].read});
    return core::errno_text(fork_error);
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    close_all({pipes[0].write, pipes[1].read, pipes[2].read});
    return core::errno_text(error);
  }
  return StartedChild{pid, pidfd, pipes[0].write, pipes[1].read, pipes[2].read};
}

// A write to a pipe whose reader died fails with EPIPE instead of ending the process.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool differs(const std::vector<DeviceInfo>& before, const std::vector<DeviceInfo>& now) {
  if (before.size() != now.size()) return true;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (before[i].key != now[i].key || before[i].index != now[i].index) return true;
  }
  return false;
}

void store_devices(SupervisorShared& shared, std::vector<DeviceInfo> devices) {
  auto cached = shared.compute_devices.lock();
  if (*cached && differs(**cached, devices) &&
      core::log::enabled(kSupervisorLog.target(), core::log::Level::Info)) {
    std::string listed;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (i != 0) listed += ", ";
      listed += fmt::format("{} ({})", devices[i].name, devices[i].kind);
    }
    kSupervisorLog.info("zelcor-engine compute devices changed: [{}]", listed);
  }
  *cached = std::move(devices);
}

// The Hello exchange of a new worker; on failure the worker is shut down.
std::optional<WorkerError> greet(WorkerProcess& worker, SupervisorShared& shared, bool list_devices) {
  auto frame = encode_request_frame(Request{Request::Hello{list_devices}});
  if (!frame) return WorkerError::failed(frame.error());
  if (!worker.send_frame(std::move(frame).value())) return report_worker_death(worker);
  auto reply = recv_worker_response(worker, RequestKind::Hello, worker.timeouts().hello);
  if (!reply) {
    WorkerError error = reply.error();
    error.at_hello = error.kind == WorkerError::Kind::Failed;
    return error;
  }
  auto* hello = std::get_if<Response::Hello>(&reply.value().response.value);
  if (hello == nullptr) {
    return WorkerError::failed("unexpected transcription worker response: " +
                               redacted_debug_text(reply.value().response));
  }
  if (hello->devices) store_devices(shared, std::move(*hello->devices));
  return std::nullopt;
}

}  // namespace

std::string_view operation_name(RequestKind kind) {
  switch (kind) {
    case RequestKind::Hello: return "hello";
    case RequestKind::Load: return "model load";
    case RequestKind::Run: return "transcription";
    case RequestKind::StreamBegin: return "stream begin";
    case RequestKind::Feed: return "stream feed";
    case RequestKind::Finalize: return "stream finalize";
    case RequestKind::StreamReset: return "stream reset";
  }
  return "request";
}

WorkerProcess::WorkerProcess(std::shared_ptr<WorkerChild> child, core::Receiver<ResponseFrame> replies,
                             core::Receiver<std::monostate> stderr_closed, std::shared_ptr<NativeOutputRing> ring,
                             WorkerTimeouts timeouts, std::shared_ptr<core::Clock> clock)
    : child_(std::move(child)),
      replies_(std::move(replies)),
      stderr_closed_(std::move(stderr_closed)),
      ring_(std::move(ring)),
      timeouts_(timeouts),
      clock_(std::move(clock)) {}

WorkerProcess::~WorkerProcess() {
  if (child_ && !shut_down_) shutdown();
}

bool WorkerProcess::send_frame(std::vector<std::uint8_t> frame) { return child_->send_frame(std::move(frame)); }

std::vector<std::string> WorkerProcess::collect_native_output() const { return ring_->native_lines(); }

void WorkerProcess::kill() { child_->kill(); }

void WorkerProcess::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  child_->close_requests();
  auto process = child_->lock_process();
  if (!process.wait_for_exit_until(timeouts_.shutdown_grace)) {
    kSupervisorLog.warn("Transcription worker (pid {}) did not exit within {}; killing it", child_->pid(),
                        core::format_duration(timeouts_.shutdown_grace));
    process.kill();
    process.wait_for_exit();
  }
}

core::Result<WorkerProcess, WorkerError> spawn_worker_process(SupervisorShared& shared, bool cpu_only, bool list_devices) {
  ignore_broken_pipes();
  const WorkerLaunch& launch = shared.config.launch;
  auto program = open_worker_program(launch);
  if (!program) return WorkerError::spawn(program.error());

  std::string program_name = launch.program.string();
  if (program_name.empty()) program_name = resolve_own_executable() ? resolve_own_executable()->path.string() : "quorvel";
  std::vector<std::string> arguments = {std::move(program_name), "--transcribe-worker"};
  if (cpu_only) arguments.emplace_back("--cpu-only");
  auto environment = worker_environment(environ, current_worker_log_level(), launch.extra_environment);
  auto started = start_child(program.value(), std::move(arguments), std::move(environment));
  ::close(program.value());
  if (!started) return WorkerError::spawn(started.error());
  const StartedChild& c = started.value();

  auto [request_tx, request_rx] = core::unbounded_channel<std::vector<std::uint8_t>>();
  auto [reply_tx, reply_rx] = core::unbounded_channel<ResponseFrame>();
  auto [closed_tx, closed_rx] = core::unbounded_channel<std::monostate>();
  auto child = std::make_shared<WorkerChild>(static_cast<std::uint32_t>(c.pid), c.pidfd, std::move(request_tx));
  auto ring = std::make_shared<NativeOutputRing>();
  WorkerProcess worker(child, std::move(reply_rx), std::move(closed_rx), ring, shared.config.worker,
                       shared.config.clock);

  if (auto error = start_worker_pumps(std::move(request_rx), c.stdin_fd, std::move(reply_tx), c.stdout_fd,
                                      std::move(closed_tx), c.stderr_fd, ring)) {
    worker.shutdown();
    return WorkerError::spawn(*error);
  }
  kSupervisorLog.debug("Started {}transcription worker (pid {})", cpu_only ? "CPU-only " : "", c.pid);

  if (auto error = greet(worker, shared, list_devices)) {
    worker.shutdown();
    return *error;
  }
  return WorkerProcess(std::move(worker));
}

core::Result<ResponseFrame, WorkerError> recv_worker_response(WorkerProcess& worker, RequestKind kind,
                                                        std::chrono::nanoseconds timeout) {
  auto& clock = *worker.clock_;
  const auto headroom = core::Clock::time_point::max() - clock.now();
  std::optional<ResponseFrame> item;
  bool timed_out = false;
  if (timeout >= headroom) {
    item = worker.replies_.recv_blocking();
  } else {
    auto received = worker.replies_.recv_timeout(clock, timeout);
    timed_out = received.status == core::RecvStatus::Timeout;
    item = std::move(received.value);
  }
  if (item) {
    if (auto* error = std::get_if<Response::Error>(&item->response.value)) {
      return WorkerError::failed(std::move(error->message));
    }
    return std::move(*item);
  }
  if (!timed_out) return report_worker_death(worker);

  worker.kill();
  const auto native = worker.collect_native_output();
  kSupervisorLog.error(
      "Transcription worker (pid {}) did not answer {} within {}; killed it{}", worker.pid(),
      operation_name(kind), core::format_duration(timeout),
      native.empty() ? std::string() : ". Native output before the hang:\n" + join_lines(native));
  return WorkerError::timed_out(timeout);
}

WorkerError report_worker_death(WorkerProcess& worker) {
  worker.stderr_closed_.recv_timeout(*core::Clock::system(), worker.timeouts_.death_grace);
  std::string status;
  {
    auto process = worker.child_->lock_process();
    if (auto exit = process.wait_for_exit_until(worker.timeouts_.death_exit_wait)) {
      status = describe_exit(*exit);
    } else {
      process.kill();
      status = kUnresponsive;
    }
  }
  const auto native = worker.collect_native_output();
  if (native.empty()) {
    kSupervisorLog.error("Transcription worker (pid {}) died: {}", worker.pid(), status);
    return WorkerError::crashed(status);
  }
  kSupervisorLog.error("Transcription worker (pid {}) died: {}. Native output before exit:\n{}", worker.pid(),
                       status, join_lines(native));
  return WorkerError::crashed(status + ": " + native.back());
}

void mark_gpu_unavailable(SupervisorShared& shared, std::string reason) {
  if (!shared.gpu_unavailable.exchange(true))
    kSupervisorLog.warn("Transcription GPU marked unavailable: {}", reason);
}

}  // namespace quorvel::engine_supervisor
