#pragma once

// The messages on a stream worker's channel and the answers to its finalize requests.

#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "managers/transcription/live/cloud_session_input.h"
#include "managers/transcription/text/language_source.h"

namespace quorvel::managers::transcription {

struct LiveStreamResult {
  LanguageSource language_source;
  std::string text;
  std::vector<std::string> model_languages;
  bool operator==(const LiveStreamResult&) const = default;
};

struct LiveFinalizeReply {
  struct Done {
    LiveStreamResult result;
    bool operator==(const Done&) const = default;
  };
  struct Stopped {
    std::string reason;
    bool operator==(const Stopped&) const = default;
  };
  // No live result: the requester runs the batch transcription.
  struct Unavailable {
    bool operator==(const Unavailable&) const = default;
  };
  std::variant<Done, Stopped, Unavailable> value;
  bool operator==(const LiveFinalizeReply&) const = default;
};

struct LiveStreamMessage {
  // One recorded block: float samples, mono, 16 kHz.
  struct Audio {
    std::vector<float> samples;
  };
  struct Finalize {
    core::OneshotSender<LiveFinalizeReply> reply;
  };
  struct FinalizeCloud {
    core::OneshotSender<CloudFinishReply> reply;
  };
  struct Cancel {};

  std::variant<Audio, Finalize, FinalizeCloud, Cancel> value;
};

}  // namespace quorvel::managers::transcription
