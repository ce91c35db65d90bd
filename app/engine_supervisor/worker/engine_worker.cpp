#include "engine_supervisor/worker/engine_worker.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "binding/backends.h"
#include "binding/log_bridge.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/worker/request_server.h"
#include "engine_supervisor/worker/worker_log.h"

namespace quorvel::engine_supervisor {

namespace {

// Ends the process at once, after any log record being written has completed.
[[noreturn]] void end_process(int status) {
  { std::lock_guard guard(stderr_lock()); }
  ::_exit(status);
}

struct ReaderArguments {
  core::Sender<RequestFrame> sender;
};

[[noreturn]] void read_worker_requests(core::Sender<RequestFrame> sender) {
  FdReader reader(STDIN_FILENO);
  while (true) {
    auto outcome = read_request_frame(reader);
    if (std::holds_alternative<EndOfInput>(outcome)) end_process(0);
    if (auto* error = std::get_if<IoError>(&outcome)) {
      kWorkerLog.error("Protocol read failed: {}", error->message);
      end_process(1);
    }
    if (!sender.send(std::get<RequestFrame>(std::move(outcome)))) end_process(1);
  }
}

void* reader_thread_main(void* raw) {
  std::unique_ptr<ReaderArguments> arguments(static_cast<ReaderArguments*>(raw));
  core::Sender<RequestFrame> sender = std::move(arguments->sender);
  arguments.reset();
  read_worker_requests(std::move(sender));
}

// Starts the detached reader thread `transcribe-worker-in`; the error number on failure.
int start_reader(core::Sender<RequestFrame> sender) {
  auto* arguments = new ReaderArguments{std::move(sender)};
  pthread_t thread;
  if (const int error = ::pthread_create(&thread, nullptr, &reader_thread_main, arguments); error != 0) {
    delete arguments;
    return error;
  }
  ::pthread_setname_np(thread, "transcribe-worker-in");
  ::pthread_detach(thread);
  return 0;
}

std::optional<std::string> init_backends(bool cpu_only) {
  const auto error = cpu_only ? zelcor::init_backends_with(ZELCOR_BACKEND_MASK_CPU) : zelcor::init_backends_default();
  if (!error) return std::nullopt;
  return "Failed to initialize Zelcor backends: " + error->to_string();
}

}  // namespace

int engine_worker_main(bool cpu_only) {
  std::signal(SIGUSR1, SIG_IGN);
  std::signal(SIGUSR2, SIG_IGN);
  // A reader that went away makes writes fail with EPIPE, reported like any other write failure.
  std::signal(SIGPIPE, SIG_IGN);

  const int protocol_fd = ::dup(STDOUT_FILENO);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int error = errno;
    std::fprintf(stderr, "transcribe worker: failed to claim stdout: %s\n", std::strerror(error));
    return 2;
  }

  const auto max_level = parse_worker_log_level(std::getenv(kWorkerLogVariable));
  install_worker_logger(max_level);

  auto [sender, receiver] = core::unbounded_channel<RequestFrame>();
  if (const int error = start_reader(std::move(sender)); error != 0) {
    kWorkerLog.error("Failed to start the request reader: {}", std::strerror(error));
    { auto dropped = std::move(receiver); }
    ::close(protocol_fd);
    return 2;
  }

  zelcor::install_log_bridge();
  auto init_error = init_backends(cpu_only);
  if (max_level && *max_level <= core::log::Level::Debug) {
    kWorkerLog.debug("Zelcor allowed backends: {:#x}", zelcor::allowed_backends());
  }

  RequestServer server(protocol_fd, std::move(init_error));
  return server.serve(receiver);
}

}  // namespace quorvel::engine_supervisor
