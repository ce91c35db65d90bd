#pragma once

// The commands the supervisor thread serves, one at a time in arrival order, and their replies.
// Each reply channel carries exactly one reply; a reply whose receiver is gone is dropped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "engine_supervisor/protocol/request.h"
#include "engine_supervisor/protocol/response.h"
#include "core/result.h"
#include "engine_supervisor/supervisor/supervisor_error.h"

namespace quorvel::engine_supervisor {

// The model a worker should hold, as the settings describe it.
struct ModelSpec {
  std::filesystem::path path;
  DeviceSelector device;
  BackendPreference backend = BackendPreference::Auto;
  bool operator==(const ModelSpec&) const = default;
};

// One successful feed of a live stream.
struct StreamEvent {
  std::optional<StreamText> text;  // present when the committed or tentative text changed
  std::chrono::nanoseconds elapsed{0};  // duration of the feed exchange
  StreamUpdate update;
};

// Runs on the supervisor thread once per successful feed, in feed order. It must return quickly
// and must not wait for replies of the supervisor; an exception it throws is logged and dropped.
using StreamUpdateCallback = std::function<void(const StreamEvent&)>;

// Set by a stream's owner to silence the feeds of that stream.
using StreamCancelFlag = std::shared_ptr<std::atomic<bool>>;

struct StreamFinal {
  StreamUpdate update;
  StreamText text;
  std::optional<std::string> language;
  std::chrono::nanoseconds elapsed{0};  // duration of the finalize exchange
  bool operator==(const StreamFinal&) const = default;
};

struct FinalizeReply {
  struct NoResult {
    bool operator==(const NoResult&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  std::variant<StreamFinal, NoResult, Cancelled> value;
  bool operator==(const FinalizeReply&) const = default;
};

struct Unloaded {
  bool operator==(const Unloaded&) const = default;
};
struct StreamStarted {
  bool operator==(const StreamStarted&) const = default;
};

using LoadReply = core::Result<LoadedInfo, LoadFailure>;
using RunReply = core::Result<Transcript, SupervisorError>;
using StreamBeginReply = core::Result<StreamStarted, SupervisorError>;

struct SupervisorCommand {
  struct Load {
    core::OneshotSender<LoadReply> reply;
    ModelSpec model;
  };
  struct Unload {
    core::OneshotSender<Unloaded> reply;
  };
  struct Run {
    core::OneshotSender<RunReply> reply;
    std::vector<float> samples;  // 16 kHz mono
    RunOptions options;
    std::uint64_t epoch = 0;  // the cancel epoch when the transcription was asked for
  };
  struct StreamBegin {
    core::OneshotSender<StreamBeginReply> reply;
    RunOptions run;
    StreamOptions stream;
    StreamCancelFlag cancelled;
    StreamUpdateCallback on_update;
    std::uint64_t id = 0;
    std::uint64_t epoch = 0;
  };
  struct Feed {
    std::uint64_t id = 0;
    std::vector<float> samples;
  };
  struct Finalize {
    core::OneshotSender<FinalizeReply> reply;
    std::uint64_t id = 0;
    bool want_language = false;
    std::uint64_t epoch = 0;  // the epoch of the stream
  };
  struct StreamEnd {
    std::uint64_t id = 0;
  };

  std::variant<Load, Unload, Run, StreamBegin, Feed, Finalize, StreamEnd> value;
};

}  // namespace quorvel::engine_supervisor
