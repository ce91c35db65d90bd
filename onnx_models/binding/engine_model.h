#pragma once

// Owned handles over the engine's models, sessions and streams. A session keeps its model alive;
// every run and stream call is made under the model's lock, which also guards the model's single
// stream slot.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "binding/engine_error.h"
#include "binding/native_params.h"
#include "binding/records.h"

namespace quorvel::zelcor {

struct ModelInner {
  explicit ModelInner(::zelcor_model* native) : handle(native) {}
  ~ModelInner() { ::zelcor_model_free(handle); }
  ModelInner(const ModelInner&) = delete;
  ModelInner& operator=(const ModelInner&) = delete;

  ::zelcor_model* handle;
  std::mutex lock;
  bool stream_active = false;  // guarded by `lock`
};

class EngineModel {
 public:
  // Checks the library version (once per process), then loads the file on the requested backend
  // and, when given, device. Errors carry the context "load {path}".
  static Result<EngineModel, EngineError> load(const std::string& path, BackendPreference backend,
                                               ::zelcor_device* device);

  Capabilities capabilities() const;
  // The device the model was placed on, without an index.
  Result<EngineDevice, EngineError> device_info() const;
  std::string backend() const;
  std::string arch() const;
  std::string variant() const;
  bool supports(unsigned feature) const;

  const std::shared_ptr<ModelInner>& inner() const noexcept { return inner_; }

 private:
  explicit EngineModel(std::shared_ptr<ModelInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<ModelInner> inner_;
};

struct SessionInner {
  SessionInner(std::shared_ptr<ModelInner> owner, ::zelcor_session* native) : model(std::move(owner)), handle(native) {}
  ~SessionInner() { ::zelcor_session_free(handle); }
  SessionInner(const SessionInner&) = delete;
  SessionInner& operator=(const SessionInner&) = delete;

  std::shared_ptr<ModelInner> model;  // released after the session is freed
  ::zelcor_session* handle;
};

struct FeedResult {
  StreamUpdate update;
  std::optional<StreamText> text;  // present when the committed or tentative text changed
};

struct FinalizeResult {
  StreamUpdate update;
  StreamText text;
  std::optional<std::string> language;
};

class EngineStream;

class EngineSession {
 public:
  // A session with the library's automatic thread count, cache type and context size.
  static Result<EngineSession, EngineError> create(const EngineModel& model);

  // Refused with ModelBusy while a stream holds the model. Aborted, truncated and repeating runs
  // fail with the partial transcript attached.
  Result<Transcript, EngineError> run(const RunOptions& options, std::span<const float> samples) const;

  Result<EngineStream, EngineError> stream_begin(const RunOptions& run, const StreamOptions& stream) const;

  StreamText stream_text() const;

 private:
  explicit EngineSession(std::shared_ptr<SessionInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<SessionInner> inner_;
};

// The live stream of one session. Releasing it resets the engine's stream under the model's lock
// and frees the stream slot if it still holds it.
class EngineStream {
 public:
  EngineStream(EngineStream&& other) noexcept;
  EngineStream& operator=(EngineStream&&) = delete;
  EngineStream(const EngineStream&) = delete;
  ~EngineStream();

  // The stream stays open after a failed feed.
  Result<FeedResult, EngineError> feed(std::span<const float> samples);
  // Gives up the stream slot whatever the outcome.
  Result<FinalizeResult, EngineError> finalize(bool want_language);
  void reset();
  StreamText stream_text() const;

 private:
  friend class EngineSession;
  EngineStream(std::shared_ptr<SessionInner> session, NativeRunParams run, NativeStreamParams stream)
      : session_(std::move(session)), run_(std::move(run)), stream_(std::move(stream)) {}
  void give_up_slot();  // with the model's lock held

  std::shared_ptr<SessionInner> session_;
  NativeRunParams run_;
  NativeStreamParams stream_;
  bool active_ = true;
};

// The result of the session's last run, read through the result getters.
Transcript transcript_from_session(const ::zelcor_session* session);
StreamText stream_text_of(const ::zelcor_session* session);
StreamUpdate stream_update_from(const ::zelcor_stream_update& update);

}  // namespace quorvel::zelcor
