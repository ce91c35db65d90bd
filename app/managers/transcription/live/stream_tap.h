#pragma once

// The recorder's way into the current stream worker: while active, every recorded block is
// copied onto the worker's channel. Inactive, a block costs one atomic load.

#include <atomic>
#include <mutex>
#include <optional>
#include <span>

#include "core/channel.h"
#include "managers/transcription/live/live_stream_message.h"

namespace quorvel::managers::transcription {

class StreamTap {
 public:
  // On the recorder's thread, with each block right after it joined the recording.
  void push_samples(std::span<const float> samples);

  // A new channel whose sender replaces (and drops) the one installed; the tap becomes active.
  core::Receiver<LiveStreamMessage> open();
  // Inactive first, then the sender goes.
  void close();
  // Inactive first, then the sender is taken out: nothing follows a request sent on it.
  std::optional<core::Sender<LiveStreamMessage>> take_sender();

  bool active() const { return active_.load(); }

 private:
  std::atomic<bool> active_{false};
  std::mutex sender_mutex_;
  std::optional<core::Sender<LiveStreamMessage>> sender_;
};

}  // namespace quorvel::managers::transcription
