#pragma once
// Commands from an AudioRecorder to its microphone worker, and the channels they carry.
#include <chrono>
#include <variant>
#include <vector>

#include "audio/recorder/vad_mode.h"
#include "core/channel.h"

namespace quorvel::audio {

// One message once the first samples of a recording were processed; closes without one when
// the recording ends first, a newer start replaces it, or the worker ends.
using ReadinessSender = core::Sender<std::monostate>;
using ReadinessReceiver = core::Receiver<std::monostate>;

struct Cmd {
  struct Start {
    ReadinessSender readiness;
    std::chrono::steady_clock::time_point sent_at;
    VadMode mode = VadMode::Standard;
  };
  struct Stop {
    core::Sender<std::vector<float>> reply;
  };
  struct Shutdown {};

  std::variant<Start, Stop, Shutdown> command;
};

}  // namespace quorvel::audio
