#pragma once
#include <chrono>

namespace quorvel::audio {

struct MicrophoneWorkerTimings {
  // How long opening waits for the worker to report its stream; a hung audio server fails it.
  std::chrono::nanoseconds startup_timeout = std::chrono::seconds(10);
  // How long an idle worker waits for a command before looking at the ring again.
  std::chrono::nanoseconds idle_wait = std::chrono::milliseconds(10);
  // How long a stop waits for the capture callback to acknowledge the pause.
  std::chrono::nanoseconds pause_timeout = std::chrono::seconds(2);
};

}  // namespace quorvel::audio
