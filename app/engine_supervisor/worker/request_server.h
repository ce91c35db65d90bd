#pragma once

// The worker's main loop: serves request frames one at a time through the binding and writes
// exactly one reply frame for each on the protocol channel.

#include <optional>
#include <string>

#include "binding/engine_model.h"
#include "core/channel.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/protocol/response.h"

namespace quorvel::engine_supervisor {

class RequestServer {
 public:
  // `init_error`: the backend set-up failure that Hello reports.
  RequestServer(int protocol_fd, std::optional<std::string> init_error)
      : protocol_fd_(protocol_fd), init_error_(std::move(init_error)) {}

  // Serves until the channel closes (0) or a reply cannot be written (1). Closes the protocol
  // channel and frees the model before it returns.
  int serve(core::Receiver<RequestFrame>& requests);

 private:
  struct Loaded {
    zelcor::EngineModel model;
    zelcor::EngineSession session;
    LoadedInfo info;
  };
  enum class StreamEnd { BackToIdle, ChannelClosed, WriteFailed };

  Response serve_idle(const RequestFrame& frame);
  Response hello(const Request::Hello& hello) const;
  Response load(const Request::Load& load);
  Response run(const Request::Run& run, const std::vector<float>& samples) const;
  StreamEnd serve_stream(core::Receiver<RequestFrame>& requests, zelcor::EngineStream& stream);
  int finish(int status);

  int protocol_fd_;
  std::optional<std::string> init_error_;
  std::optional<Loaded> loaded_;
};

// The reply text of a request the worker cannot serve in its current state.
inline constexpr const char* kNoModelLoaded = "no model loaded";
inline constexpr const char* kNoActiveStream = "no active stream";
inline constexpr const char* kStreamIsActive = "a stream is active; finalize or reset it first";

}  // namespace quorvel::engine_supervisor
