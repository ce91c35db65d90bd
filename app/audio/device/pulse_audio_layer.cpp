#include "audio/device/pulse_audio_layer.h"

#include <pulse/pulseaudio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::audio {

// One threaded main loop and one context; everything else runs on the loop's thread or under
// its lock.
class PulseSession {
 public:
  PulseSession() : loop_(pa_threaded_mainloop_new()) {
    if (!loop_) throw DeviceError("cannot create the PulseAudio main loop");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Quorvel");
    if (!context_) {
      pa_threaded_mainloop_free(loop_);
      throw DeviceError("cannot create a PulseAudio context");
    }
    pa_context_set_state_callback(context_, &PulseSession::on_context_state, this);
    std::optional<std::string> failure;
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
      failure = error_text();
    } else {
      Lock lock(*this);
      while (pa_context_get_state(context_) != PA_CONTEXT_READY && context_alive()) wait();
      if (!context_alive()) failure = error_text();
    }
    if (failure) {
      close();
      throw DeviceError(*failure);
    }
  }
  ~PulseSession() { close(); }
  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  class Lock {
   public:
    explicit Lock(PulseSession& session) : loop_(session.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* context() const { return context_; }
  // With the lock held: sleeps until a callback signals.
  void wait() { pa_threaded_mainloop_wait(loop_); }
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  bool context_alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }
  bool alive() {
    Lock lock(*this);
    return context_alive();
  }
  std::string error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // With the lock held: waits for `operation` to end; throws when it could not run to its end.
  void await(pa_operation* operation) {
    if (!operation) throw DeviceError(error_text());
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && context_alive()) wait();
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    if (!done) throw DeviceError(context_alive() ? "the audio server cancelled the request" : error_text());
  }

 private:
  static void on_context_state(pa_context*, void* user) { static_cast<PulseSession*>(user)->signal(); }

  void close() {
    if (context_) {
      {
        Lock lock(*this);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
      }
      pa_threaded_mainloop_stop(loop_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

namespace {

enum class PulseDirection { Source, Sink };

struct EndpointInfo {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
};

struct InfoRequest {
  PulseSession* session;
  std::vector<EndpointInfo> found;
  bool failed = false;
};

template <typename Info>
void on_endpoint_info(pa_context*, const Info* info, int eol, void* user) {
  auto* request = static_cast<InfoRequest*>(user);
  if (eol < 0) {
    request->failed = true;
  } else if (eol == 0 && info) {
    request->found.push_back(
        EndpointInfo{info->name ? info->name : "", info->description ? info->description : "", info->sample_spec});
  }
  if (eol != 0) request->session->signal();
}

// Every endpoint of a direction, or only the one named `name`.
std::vector<EndpointInfo> query_endpoints(PulseSession& session, PulseDirection direction,
                                          const std::string* name = nullptr) {
  PulseSession::Lock lock(session);
  InfoRequest request{&session, {}, false};
  pa_context* context = session.context();
  pa_operation* operation = nullptr;
  if (direction == PulseDirection::Source) {
    operation = name ? pa_context_get_source_info_by_name(context, name->c_str(), &on_endpoint_info<pa_source_info>,
                                                          &request)
                     : pa_context_get_source_info_list(context, &on_endpoint_info<pa_source_info>, &request);
  } else {
    operation = name ? pa_context_get_sink_info_by_name(context, name->c_str(), &on_endpoint_info<pa_sink_info>,
                                                        &request)
                     : pa_context_get_sink_info_list(context, &on_endpoint_info<pa_sink_info>, &request);
  }
  session.await(operation);
  if (request.failed) throw DeviceError(session.error_text());
  return std::move(request.found);
}

struct ServerDefaults {
  PulseSession* session;
  std::string source;
  std::string sink;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* defaults = static_cast<ServerDefaults*>(user);
  if (info && info->default_source_name) defaults->source = info->default_source_name;
  if (info && info->default_sink_name) defaults->sink = info->default_sink_name;
  defaults->session->signal();
}

ServerDefaults query_defaults(PulseSession& session) {
  PulseSession::Lock lock(session);
  ServerDefaults defaults{&session, {}, {}};
  session.await(pa_context_get_server_info(session.context(), &on_server_info, &defaults));
  return defaults;
}

InputSampleFormat from_pulse(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_U8: return InputSampleFormat::U8;
    case PA_SAMPLE_S16NE: return InputSampleFormat::I16;
    case PA_SAMPLE_S32NE: return InputSampleFormat::I32;
    case PA_SAMPLE_S24NE:
    case PA_SAMPLE_S24_32NE: return InputSampleFormat::I24;
    default: return InputSampleFormat::F32;  // the server converts any other format
  }
}

pa_sample_format_t to_pulse(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case InputSampleFormat::I16: return PA_SAMPLE_S16NE;
    case InputSampleFormat::I32: return PA_SAMPLE_S32NE;
    case InputSampleFormat::U8: return PA_SAMPLE_U8;
    default: throw DeviceError("sample format not offered by PulseAudio: " + std::string(format_name(format)));
  }
}

constexpr InputSampleFormat offered_formats[] = {InputSampleFormat::F32, InputSampleFormat::I16, InputSampleFormat::I32,
                                                 InputSampleFormat::U8};

pa_sample_spec stream_spec(InputSampleFormat format, const StreamConfig& config) {
  pa_sample_spec spec{to_pulse(format), config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    throw DeviceError("invalid stream configuration: " + std::to_string(config.channels) + " channels at " +
                      std::to_string(config.sample_rate) + " Hz");
  }
  return spec;
}

// A stream of the session; its callbacks run on the loop's thread. Failures before the stream
// is ready are thrown by connect(); later ones go to on_failure().
class PulseStream {
 public:
  PulseStream(std::shared_ptr<PulseSession> session, const char* title, const pa_sample_spec& spec)
      : session_(std::move(session)) {
    PulseSession::Lock lock(*session_);
    stream_ = pa_stream_new(session_->context(), title, &spec, nullptr);
    if (!stream_) throw DeviceError(session_->error_text());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
  }
  virtual ~PulseStream() {
    detach();
    PulseSession::Lock lock(*session_);
    pa_stream_unref(stream_);
  }
  PulseStream(const PulseStream&) = delete;
  PulseStream& operator=(const PulseStream&) = delete;

  // With the lock held, after pa_stream_connect_*: waits until the stream is ready.
  void await_ready(int connect_result) {
    if (connect_result < 0) throw DeviceError(session_->error_text());
    while (pa_stream_get_state(stream_) == PA_STREAM_CREATING) session_->wait();
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) throw DeviceError(session_->error_text());
  }

  // Starts the corked stream.
  void uncork() {
    PulseSession::Lock lock(*session_);
    int success = 0;
    struct Request {
      PulseSession* session;
      int* success;
    } request{session_.get(), &success};
    session_->await(pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int ok, void* user) {
          auto* r = static_cast<Request*>(user);
          *r->success = ok;
          r->session->signal();
        },
        &request));
    if (!success) throw DeviceError(session_->error_text());
  }

 protected:
  // Ends every callback into the derived stream; its destructor calls this first.
  void detach() {
    PulseSession::Lock lock(*session_);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
  }

  virtual void on_failure(const std::string& message) = 0;

  std::shared_ptr<PulseSession> session_;
  pa_stream* stream_ = nullptr;

 private:
  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) self->was_ready_ = true;
    if (self->was_ready_ && !self->failed_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      self->failed_ = true;
      self->on_failure(self->session_->error_text());
    }
    self->session_->signal();
  }

  bool was_ready_ = false;
  bool failed_ = false;
};

class PulseInputStream final : public AudioStream, PulseStream {
 public:
  PulseInputStream(std::shared_ptr<PulseSession> session, const std::string& source, InputSampleFormat format,
                   const StreamConfig& config, InputDataCallback data, StreamErrorCallback error)
      : PulseStream(std::move(session), "Quorvel capture", stream_spec(format, config)),
        format_(format),
        sample_bytes_(pa_sample_size_of_format(to_pulse(format))),
        data_(std::move(data)),
        error_(std::move(error)) {
    PulseSession::Lock lock(*session_);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_readable, this);
    // Buffers of about 10 ms, as a capture device delivers them.
    const pa_sample_spec spec = stream_spec(format, config);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    await_ready(pa_stream_connect_record(stream_, source.c_str(), &attributes, flags));
  }

  ~PulseInputStream() override { detach(); }

  void play() override { uncork(); }

 private:
  static void on_readable(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      if (data) self->data_(InputBuffer{self->format_, data, bytes / self->sample_bytes_});
      pa_stream_drop(stream);
    }
  }

  void on_failure(const std::string& message) override { error_(message); }

  InputSampleFormat format_;
  std::size_t sample_bytes_;
  InputDataCallback data_;
  StreamErrorCallback error_;
};

class PulseOutputStream final : public OutputStream, PulseStream {
 public:
  PulseOutputStream(std::shared_ptr<PulseSession> session, const std::string& sink, const StreamConfig& config,
                    OutputDataCallback data)
      : PulseStream(std::move(session), "Quorvel sound", stream_spec(InputSampleFormat::F32, config)),
        frame_bytes_(sizeof(float) * config.channels),
        data_(std::move(data)) {
    PulseSession::Lock lock(*session_);
    pa_stream_set_write_callback(stream_, &PulseOutputStream::on_writable, this);
    // A buffer of about 250 ms: the sink then plays with a latency of that order, so the drain
    // ends soon after the sound, while a busy machine still refills it in time.
    const pa_sample_spec spec = stream_spec(InputSampleFormat::F32, config);
    pa_buffer_attr attributes{};
    attributes.maxlength = attributes.prebuf = attributes.minreq = attributes.fragsize = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(250 * PA_USEC_PER_MSEC, &spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    await_ready(pa_stream_connect_playback(stream_, sink.c_str(), &attributes, flags, nullptr, nullptr));
  }

  ~PulseOutputStream() override {
    detach();
    PulseSession::Lock lock(*session_);
    if (drain_) {
      pa_operation_cancel(drain_);
      pa_operation_unref(drain_);
    }
  }

  void play() override { uncork(); }

  bool wait_until_played(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, limit, [this] { return played_ || failure_; });
    if (failure_) throw DeviceError(*failure_);
    return ended;
  }

 private:
  static void on_writable(pa_stream* stream, std::size_t wanted, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    while (!self->ended_ && wanted >= self->frame_bytes_) {
      void* data = nullptr;
      std::size_t bytes = wanted;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) return;
      const std::size_t frames = bytes / self->frame_bytes_;
      const std::size_t written = frames ? self->data_(static_cast<float*>(data), frames) : 0;
      if (written > 0) {
        pa_stream_write(stream, data, written * self->frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE);
      } else {
        pa_stream_cancel_write(stream);
      }
      wanted -= std::min(wanted, bytes);
      if (written < frames || frames == 0) {
        self->ended_ = true;
        self->drain_ = pa_stream_drain(stream, &PulseOutputStream::on_drained, self);
      }
    }
  }

  static void on_drained(pa_stream*, int success, void* user) {
    auto* self = static_cast<PulseOutputStream*>(user);
    if (success) {
      self->finish(true, std::nullopt);
    } else {
      self->finish(false, self->session_->error_text());
    }
  }

  void on_failure(const std::string& message) override { finish(false, message); }

  void finish(bool played, std::optional<std::string> failure) {
    {
      std::lock_guard lock(mutex_);
      played_ = played_ || played;
      if (!failure_) failure_ = std::move(failure);
    }
    changed_.notify_all();
  }

  std::size_t frame_bytes_;
  OutputDataCallback data_;
  bool ended_ = false;
  pa_operation* drain_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool played_ = false;
  std::optional<std::string> failure_;
};

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<PulseSession> session, PulseDirection direction, std::string id)
      : session_(std::move(session)), direction_(direction), id_(std::move(id)) {}

  std::string name() const override {
    const EndpointInfo endpoint = info();
    return endpoint.description.empty() ? endpoint.name : endpoint.description;
  }

  InputConfig default_input_config() const override {
    if (direction_ != PulseDirection::Source) throw DeviceError("the device cannot record");
    const pa_sample_spec spec = info().spec;
    return InputConfig{spec.rate, spec.channels, from_pulse(spec.format), std::nullopt};
  }

  std::vector<ConfigRange> supported_input_configs() const override {
    return direction_ == PulseDirection::Source ? ranges() : std::vector<ConfigRange>{};
  }
  std::vector<ConfigRange> supported_output_configs() const override {
    return direction_ == PulseDirection::Sink ? ranges() : std::vector<ConfigRange>{};
  }

  OutputConfig default_output_config() const override {
    if (direction_ != PulseDirection::Sink) throw DeviceError("the device cannot play");
    const pa_sample_spec spec = info().spec;
    return OutputConfig{spec.rate, spec.channels, from_pulse(spec.format)};
  }

  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                  InputDataCallback data, StreamErrorCallback error) override {
    if (direction_ != PulseDirection::Source) throw DeviceError("the device cannot record");
    return std::make_unique<PulseInputStream>(session_, id_, format, config, std::move(data), std::move(error));
  }

  std::unique_ptr<OutputStream> build_output_stream(const StreamConfig& config, OutputDataCallback data) override {
    if (direction_ != PulseDirection::Sink) throw DeviceError("the device cannot play");
    return std::make_unique<PulseOutputStream>(session_, id_, config, std::move(data));
  }

 private:
  EndpointInfo info() const {
    std::vector<EndpointInfo> found = query_endpoints(*session_, direction_, &id_);
    if (found.empty()) throw DeviceError(pa_strerror(PA_ERR_NOENTITY));
    return std::move(found.front());
  }

  // The device's own channel count at any rate the server accepts; the server converts.
  std::vector<ConfigRange> ranges() const {
    const pa_sample_spec spec = info().spec;
    std::vector<ConfigRange> all;
    for (InputSampleFormat format : offered_formats) {
      all.push_back(ConfigRange{1, PA_RATE_MAX, spec.channels, format, std::nullopt});
    }
    return all;
  }

  std::shared_ptr<PulseSession> session_;
  PulseDirection direction_;
  std::string id_;
};

}  // namespace

PulseAudioHost::PulseAudioHost() : session_(std::make_shared<PulseSession>()) {}

std::shared_ptr<PulseSession> PulseAudioHost::live_session() {
  std::lock_guard lock(mutex_);
  // Streams of an ended connection keep it until they close.
  if (!session_->alive()) session_ = std::make_shared<PulseSession>();
  return session_;
}

DevicePtr PulseAudioHost::default_input_device() {
  const auto session = live_session();
  const ServerDefaults defaults = query_defaults(*session);
  return defaults.source.empty() ? nullptr
                                 : std::make_shared<PulseDevice>(session, PulseDirection::Source, defaults.source);
}

DevicePtr PulseAudioHost::default_output_device() {
  const auto session = live_session();
  const ServerDefaults defaults = query_defaults(*session);
  return defaults.sink.empty() ? nullptr : std::make_shared<PulseDevice>(session, PulseDirection::Sink, defaults.sink);
}

std::vector<DevicePtr> PulseAudioHost::devices() {
  const auto session = live_session();
  std::vector<DevicePtr> all;
  for (PulseDirection direction : {PulseDirection::Source, PulseDirection::Sink}) {
    for (EndpointInfo& endpoint : query_endpoints(*session, direction)) {
      all.push_back(std::make_shared<PulseDevice>(session, direction, std::move(endpoint.name)));
    }
  }
  return all;
}

}  // namespace quorvel::audio
