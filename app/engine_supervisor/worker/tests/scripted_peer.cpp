#include "engine_supervisor/worker/tests/scripted_peer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_supervisor/protocol/frame_io.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/protocol/response_frame.h"

namespace {

using namespace quorvel::engine_supervisor;

void write_bytes(int fd, const std::vector<std::uint8_t>& bytes) { write_all(fd, bytes); }

void write_text(int fd, std::string_view text) {
  write_bytes(fd, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::uint8_t> word(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

[[noreturn]] void keep_running() {
  while (true) ::pause();
}

}  // namespace

int run_scripted_peer(std::string_view mode) {
  FdReader input(STDIN_FILENO);
  auto hello = read_request_frame(input);
  if (!std::holds_alternative<RequestFrame>(hello)) return 1;
  if (mode == "hello-error") {
    write_response_frame(STDOUT_FILENO, Response{Response::Error{std::string(kPeerInitError)}});
    return 0;
  }
  write_response_frame(STDOUT_FILENO, Response{Response::Hello{}});
  if (mode == "no-read") keep_running();
  if (mode == "stream-reset-refused") {
    while (true) {
      auto next = read_request_frame(input);
      auto* frame = std::get_if<RequestFrame>(&next);
      if (frame == nullptr) return 0;
      Response reply{Response::Ok{}};
      if (std::holds_alternative<Request::Load>(frame->request.value)) reply = Response{LoadedInfo{}};
      if (std::holds_alternative<Request::StreamReset>(frame->request.value)) {
        reply = Response{Response::Error{"no active stream"}};
      }
      write_response_frame(STDOUT_FILENO, reply);
    }
  }
  if (mode == "ignore-eof") {
    while (std::holds_alternative<RequestFrame>(read_request_frame(input))) {
      write_response_frame(STDOUT_FILENO, Response{Response::Ok{}});
    }
    keep_running();
  }
  if (!std::holds_alternative<RequestFrame>(read_request_frame(input))) return 0;
  if (mode == "close-stdout") {
    ::close(STDOUT_FILENO);
    keep_running();
  }
  if (mode == "bad-pcm") {
    const std::string json = "\"Ok\"";
    auto frame = word(static_cast<std::uint32_t>(json.size()));
    frame.insert(frame.end(), json.begin(), json.end());
    const auto pcm = word(6);
    frame.insert(frame.end(), pcm.begin(), pcm.end());
    frame.insert(frame.end(), 6, 0);
    write_bytes(STDOUT_FILENO, frame);
    keep_running();
  }
  if (mode == "huge-section") {
    write_bytes(STDOUT_FILENO, word(1'073'741'825));
    keep_running();
  }
  if (mode == "segv") {
    write_text(STDERR_FILENO, std::string(kPeerCrashLine) + "\n");
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (mode == "marker-exit") {
    for (int i = 1; i <= 70; ++i) write_text(STDERR_FILENO, "\x01INFO\tpeer\tline " + std::to_string(i) + "\n");
    ::_exit(3);
  }
  if (mode == "silent") {
    while (std::holds_alternative<RequestFrame>(read_request_frame(input))) {
    }
    return 0;
  }
  return 1;
}
