#include "audio/recorder/microphone_worker.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>
#include <variant>

#include "audio/device/build_input_stream.h"
#include "audio/device/recorder_log.h"
#include "core/clock.h"
#include "core/debug_text.h"

namespace quorvel::audio {
namespace {

using SteadyClock = std::chrono::steady_clock;

double milliseconds_of(std::size_t samples, std::uint32_t rate) {
  return static_cast<double>(samples) * 1000.0 / static_cast<double>(rate);
}

class MicrophoneWorker {
 public:
  MicrophoneWorker(WorkerContext& context, BuiltInputStream stream, std::shared_ptr<CaptureControl> control)
      : context_(context),
        control_(std::move(control)),
        clock_(context.clock),
        stream_(std::move(stream)),
        stream_started_(SteadyClock::now()),
        read_chunk_(std::max<std::size_t>(1, stream_.sample_rate / 20)),
        pipeline_(stream_.sample_rate, context.detector, std::move(context.level_callback),
                  std::move(context.frame_callback)) {}

  void run();

 private:
  // False when the worker must end.
  bool handle(Cmd command);
  void start(Cmd::Start command);
  // False when the callback never acknowledged the pause.
  bool stop(Cmd::Stop command);
  // Reads up to one read chunk from the ring; returns how many samples it read.
  std::size_t read_ring();
  void process_captured(std::span<const float> samples);
  void take_dropped(bool count);

  WorkerContext& context_;
  std::shared_ptr<CaptureControl> control_;
  std::shared_ptr<core::Clock> clock_;
  BuiltInputStream stream_;
  SteadyClock::time_point stream_started_;
  std::size_t read_chunk_;
  RecordingPipeline pipeline_;

  bool recording_ = false;
  std::optional<ReadinessSender> readiness_;
  std::optional<SteadyClock::time_point> started_at_;
  std::uint64_t dropped_total_ = 0;
  bool ring_warning_logged_ = false;
  bool first_samples_logged_ = false;
  bool stream_error_logged_ = false;
};

void MicrophoneWorker::run() {
  while (true) {
    if (!stream_error_logged_ && context_.stream_error->load(std::memory_order_acquire)) {
      recorder_log.error("Microphone backend reported a stream error; it will be rebuilt");
      stream_error_logged_ = true;
    }
    const bool pending = stream_.consumer.readable() > 0;
    auto received = context_.commands.recv_timeout(
        *clock_, pending ? core::Clock::duration::zero() : context_.timings.idle_wait);
    while (received.status == core::RecvStatus::Received) {
      if (!handle(std::move(*received.value))) return;
      received = context_.commands.recv_timeout(*clock_, core::Clock::duration::zero());
    }
    if (received.status == core::RecvStatus::Closed) return;
    read_ring();
    take_dropped(recording_);
  }
}

bool MicrophoneWorker::handle(Cmd command) {
  if (auto* start_command = std::get_if<Cmd::Start>(&command.command)) {
    start(std::move(*start_command));
    return true;
  }
  if (auto* stop_command = std::get_if<Cmd::Stop>(&command.command)) return stop(std::move(*stop_command));
  control_->pause_requested.store(true, std::memory_order_release);
  return false;
}

void MicrophoneWorker::start(Cmd::Start command) {
  recorder_log.debug("Cmd::Start processed {} after send; capture begins with {} samples",
                     core::format_duration(SteadyClock::now() - command.sent_at),
                     stream_.consumer.readable() > 0 ? "the in-flight" : "the next available");
  control_->dropped_samples.store(0, std::memory_order_release);
  started_at_ = SteadyClock::now();
  readiness_.emplace(std::move(command.readiness));
  dropped_total_ = 0;
  ring_warning_logged_ = false;
  pipeline_.begin(command.mode);
  recording_ = true;
}

bool MicrophoneWorker::stop(Cmd::Stop command) {
  take_dropped(true);
  readiness_.reset();
  started_at_.reset();

  control_->paused.store(false, std::memory_order_release);
  control_->pause_requested.store(true, std::memory_order_release);
  const auto pause_requested_at = SteadyClock::now();
  bool paused = false;
  while (!(paused = control_->paused.load(std::memory_order_acquire))) {
    if (SteadyClock::now() - pause_requested_at >= context_.timings.pause_timeout) break;
    // The callback cannot signal; look again every millisecond.
    if (read_ring() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!paused) {
    recorder_log.warn("Timed out waiting for the microphone callback to pause");
    context_.stream_error->store(true, std::memory_order_release);
  }
  while (read_ring() > 0) {
  }
  take_dropped(true);
  pipeline_.finish();
  if (dropped_total_ != 0) {
    recorder_log.warn("Active recording completed after dropping {} microphone samples", dropped_total_);
  }
  std::vector<float> samples = pipeline_.take_recorded();
  if (paused) {
    control_->paused.store(false, std::memory_order_release);
    control_->pause_requested.store(false, std::memory_order_release);
  }
  command.reply.send(std::move(samples));
  recording_ = false;
  return paused;
}

std::size_t MicrophoneWorker::read_ring() {
  const auto [first, second] = stream_.consumer.peek(read_chunk_);
  if (!first.empty()) process_captured(first);
  if (!second.empty()) process_captured(second);
  const std::size_t read = first.size() + second.size();
  stream_.consumer.advance(read);
  // Announced once the samples have left the ring.
  if (recording_ && read > 0 && readiness_) {
    readiness_->send(std::monostate{});
    readiness_.reset();
  }
  return read;
}

void MicrophoneWorker::process_captured(std::span<const float> samples) {
  if (!first_samples_logged_) {
    recorder_log.debug("first audio samples arrived {} after stream start ({:.1f}ms drained)",
                       core::format_duration(SteadyClock::now() - stream_started_),
                       milliseconds_of(samples.size(), stream_.sample_rate));
    first_samples_logged_ = true;
  }
  if (!recording_) return;
  pipeline_.push(samples);
  if (started_at_) {
    recorder_log.debug("first captured samples ({:.1f}ms) processed {} after Cmd::Start",
                       milliseconds_of(samples.size(), stream_.sample_rate),
                       core::format_duration(SteadyClock::now() - *started_at_));
    started_at_.reset();
  }
}

void MicrophoneWorker::take_dropped(bool count) {
  const std::uint64_t dropped = control_->dropped_samples.exchange(0, std::memory_order_acq_rel);
  if (!count || dropped == 0) return;
  dropped_total_ = dropped > std::numeric_limits<std::uint64_t>::max() - dropped_total_
                       ? std::numeric_limits<std::uint64_t>::max()
                       : dropped_total_ + dropped;
  if (!ring_warning_logged_) {
    recorder_log.warn("Microphone capture ring dropped {} samples; continuing the active recording", dropped);
    ring_warning_logged_ = true;
  }
}

}  // namespace

void run_microphone_worker(WorkerContext context) {
  auto control = std::make_shared<CaptureControl>();
  std::optional<BuiltInputStream> stream;
  try {
    stream.emplace(build_input_stream(*context.device, *context.config_cache, context.selected_channel,
                                      control, context.stream_error));
  } catch (const InputStreamError& error) {
    context.config_cache->clear();
    recorder_log.error("{}", error.what());
    std::move(context.startup).send(WorkerStartup{error.what()});
    return;
  }
  // Nobody waits for this worker any more: the opener gave up on it.
  if (!std::move(context.startup).send(WorkerStartup{})) return;
  MicrophoneWorker(context, std::move(*stream), std::move(control)).run();
}

}  // namespace quorvel::audio
