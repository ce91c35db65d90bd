#include "engine_supervisor/worker/request_server.h"

#include <unistd.h>

#include <fmt/format.h>

#include "binding/devices.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "engine_supervisor/worker/device_identity.h"
#include "engine_supervisor/worker/worker_log.h"

namespace quorvel::engine_supervisor {

namespace {

Response error_reply(std::string message) { return Response{Response::Error{std::move(message)}}; }

std::string_view device_kind_name(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Cpu: return "Cpu";
    case DeviceKind::Gpu: return "Gpu";
    case DeviceKind::Igpu: return "Igpu";
    case DeviceKind::Accel: return "Accel";
    case DeviceKind::Unknown: return "Unknown";
  }
  return "Unknown";
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The device a Load names: a handle, none for automatic choice, or the reply that ends the load.
struct DeviceChoice {
  ::zelcor_device* handle = nullptr;
  std::optional<std::string> refusal;
};

DeviceChoice choose_device(const DeviceSelector& selector) {
  if (const auto* key = std::get_if<DeviceSelector::Key>(&selector.value)) {
    for (const auto& device : zelcor::list_devices()) {
      const auto info = device_identity_json(device);
      if ((info.device_type == DeviceKind::Gpu || info.device_type == DeviceKind::Igpu) && info.key == key->key) {
        return {device.handle, std::nullopt};
      }
    }
    kWorkerLog.warn("Stored Zelcor GPU device '{}' is no longer available; using automatic device selection",
                    key->key);
    return {};
  }
  if (const auto* index = std::get_if<DeviceSelector::Index>(&selector.value)) {
    for (const auto& device : zelcor::list_devices()) {
      if (device.index != index->index) continue;
      const auto kind = static_cast<DeviceKind>(device.device_type);
      if (kind == DeviceKind::Accel || kind == DeviceKind::Unknown) {
        return {nullptr, fmt::format("Device index {} ({}) cannot host a model", index->index, device_kind_name(kind))};
      }
      return {device.handle, std::nullopt};
    }
    return {nullptr, fmt::format("No compute device with index {} (see --list-devices)", index->index)};
  }
  return {};
}

}  // namespace

int RequestServer::serve(core::Receiver<RequestFrame>& requests) {
  while (true) {
    auto frame = requests.recv_blocking();
    if (!frame) return finish(0);
    if (const auto* begin = std::get_if<Request::StreamBegin>(&frame->request.value)) {
      if (!loaded_) {
        if (auto error = write_response_frame(protocol_fd_, error_reply(kNoModelLoaded))) {
          kWorkerLog.error("Protocol write failed: {}", error->message);
          return finish(1);
        }
        continue;
      }
      auto stream = loaded_->session.stream_begin(begin->run, begin->stream);
      if (!stream) {
        if (auto error = write_response_frame(protocol_fd_, error_reply(stream.error().to_string()))) {
          kWorkerLog.error("Protocol write failed: {}", error->message);
          return finish(1);
        }
        continue;
      }
      std::optional<zelcor::EngineStream> live(std::move(stream).value());
      if (write_response_frame(protocol_fd_, Response{Response::Ok{}})) {
        live.reset();
        return finish(1);
      }
      const StreamEnd end = serve_stream(requests, *live);
      live.reset();  // resets the engine's stream at the end of every stream
      if (end == StreamEnd::WriteFailed) return finish(1);
      continue;  // a closed channel is seen again by the next receive
    }
    const Response reply = serve_idle(*frame);
    if (auto error = write_response_frame(protocol_fd_, reply)) {
      kWorkerLog.error("Protocol write failed: {}", error->message);
      return finish(1);
    }
  }
}

RequestServer::StreamEnd RequestServer::serve_stream(core::Receiver<RequestFrame>& requests,
                                                     zelcor::EngineStream& stream) {
  while (true) {
    auto frame = requests.recv_blocking();
    if (!frame) return StreamEnd::ChannelClosed;
    bool leaves = false;
    Response reply = std::visit(
        [&](const auto& request) -> Response {
          using R = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<R, Request::Feed>) {
            auto fed = stream.feed(frame->samples);
            if (!fed) return error_reply(fed.error().to_string());
            return Response{Response::Fed{fed.value().update, fed.value().text}};
          } else if constexpr (std::is_same_v<R, Request::Finalize>) {
            leaves = true;
            auto final = stream.finalize(request.want_language);
            if (!final) return error_reply(final.error().to_string());
            auto& f = final.value();
            return Response{Response::Finalized{f.update, std::move(f.text), std::move(f.language)}};
          } else if constexpr (std::is_same_v<R, Request::StreamReset>) {
            leaves = true;
            stream.reset();
            return Response{Response::Ok{}};
          } else {
            return error_reply(kStreamIsActive);
          }
        },
        frame->request.value);
    if (auto error = write_response_frame(protocol_fd_, reply)) {
      stream.reset();
      kWorkerLog.error("Protocol write failed during stream: {}", error->message);
      return StreamEnd::WriteFailed;
    }
    if (leaves) return StreamEnd::BackToIdle;
  }
}

Response RequestServer::serve_idle(const RequestFrame& frame) {
  return std::visit(
      [&](const auto& request) -> Response {
        using R = std::decay_t<decltype(request)>;
        if constexpr (std::is_same_v<R, Request::Hello>) {
          return hello(request);
        } else if constexpr (std::is_same_v<R, Request::Load>) {
          return load(request);
        } else if constexpr (std::is_same_v<R, Request::Run>) {
          return run(request, frame.samples);
        } else if constexpr (std::is_same_v<R, Request::StreamBegin>) {
          return error_reply(kNoModelLoaded);  // served by serve() when a model is loaded
        } else {
          return error_reply(kNoActiveStream);
        }
      },
      frame.request.value);
}

Response RequestServer::hello(const Request::Hello& hello) const {
  if (init_error_) return error_reply(*init_error_);
  Response::Hello reply;
  if (hello.list_devices) {
    reply.devices.emplace();
    for (const auto& device : zelcor::list_devices()) reply.devices->push_back(device_identity_json(device));
  }
  return Response{std::move(reply)};
}

Response RequestServer::load(const Request::Load& load) {
  loaded_.reset();
  const DeviceChoice device = choose_device(load.device);
  if (device.refusal) return error_reply(*device.refusal);
  auto model = zelcor::EngineModel::load(load.path.string(), load.backend, device.handle);
  if (!model) return error_reply("Failed to load model: " + model.error().to_string());
  auto session = zelcor::EngineSession::create(model.value());
  if (!session) return error_reply("Failed to create session: " + session.error().to_string());

  LoadedInfo info;
  info.arch = model.value().arch();
  info.variant = model.value().variant();
  info.backend = model.value().backend();
  if (auto engine_device = model.value().device_info()) {
    const auto device_info = device_identity_json(engine_device.value());
    info.device = device_info.description.empty() ? device_info.name : device_info.description;
    info.on_gpu = device_info.device_type == DeviceKind::Gpu || device_info.device_type == DeviceKind::Igpu;
  } else {
    info.device = "unknown";
    info.on_gpu = !info.backend.empty() && !equals_ignoring_ascii_case(info.backend, "cpu");
  }
  info.capabilities = model.value().capabilities();
  info.supports_initial_prompt = model.value().supports(0);
  loaded_.emplace(Loaded{std::move(model).value(), std::move(session).value(), info});
  return Response{std::move(info)};
}

Response RequestServer::run(const Request::Run& run, const std::vector<float>& samples) const {
  if (!loaded_) return error_reply(kNoModelLoaded);
  auto transcript = loaded_->session.run(run.options, samples);
  if (!transcript) {
    const zelcor::EngineError& error = transcript.error();
    const bool truncated = error.kind() == zelcor::EngineErrorKind::Truncated;
    if (error.partial() && (truncated || error.kind() == zelcor::EngineErrorKind::Repetition)) {
      return Response{Response::Partial{truncated ? EarlyStop::Truncated : EarlyStop::Repetition, error.to_string(),
                                        *error.partial()}};
    }
    return error_reply(error.to_string());
  }
  return Response{std::move(transcript).value()};
}

int RequestServer::finish(int status) {
  loaded_.reset();
  if (protocol_fd_ >= 0) ::close(protocol_fd_);
  protocol_fd_ = -1;
  return status;
}

}  // namespace quorvel::engine_supervisor
