#include "audio/recorder/audio_recorder.h"

#include <fmt/format.h>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "audio/device/recorder_log.h"
#include "audio/recorder/microphone_worker.h"
#include "core/clock.h"

namespace quorvel::audio {
namespace {

constexpr const char* kSendFailed = "sending on a closed channel";

RecorderError not_open() { return RecorderError(RecorderErrorKind::Other, "Recorder is not open"); }

RecorderError initialization_failed(const std::string& reason) {
  return RecorderError(RecorderErrorKind::Other,
                       fmt::format("Failed to initialize microphone worker: {}", reason));
}

std::shared_ptr<SharedDetector> share_detector(std::optional<CreatedVad> vad, std::shared_ptr<SharedDetector> detector) {
  if (detector) return detector;
  if (!vad || !vad->detector) return nullptr;
  return std::make_shared<SharedDetector>(std::move(*vad));
}

}  // namespace

AudioRecorder::AudioRecorder(AudioRecorderOptions options)
    : host_(std::move(options.host)),
      selected_channel_(options.selected_channel),
      detector_(share_detector(std::move(options.vad), std::move(options.detector))),
      level_callback_(std::move(options.level_callback)),
      frame_callback_(std::move(options.frame_callback)),
      timings_(options.timings),
      clock_(std::move(options.clock)) {}

AudioRecorder::~AudioRecorder() { close(); }

bool AudioRecorder::stream_alive() const {
  return !stream_error_->load(std::memory_order_acquire) && worker_finished_ &&
         !worker_finished_->load(std::memory_order_acquire);
}

void AudioRecorder::spawn_microphone_worker(DevicePtr device) {
  if (worker_.joinable()) {
    if (stream_alive()) return;
    recorder_log.warn("Capture stream failed; rebuilding microphone stream");
    close();
  }
  stream_error_->store(false, std::memory_order_release);
  auto [command_sender, command_receiver] = core::unbounded_channel<Cmd>();
  auto [startup_sender, startup_receiver] = core::oneshot<WorkerStartup>();

  const bool is_default = device == nullptr;
  if (is_default) {
    try {
      device = host_->default_input_device();
    } catch (const DeviceError&) {
      device = nullptr;
    }
    if (!device) throw RecorderError(RecorderErrorKind::NotFound, "No input device found");
  }

  WorkerContext context{selected_channel_,
                        std::move(startup_sender),
                        std::move(command_receiver),
                        device,
                        config_cache_,
                        stream_error_,
                        detector_,
                        level_callback_,
                        frame_callback_,
                        timings_,
                        clock_};
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([context = std::move(context), finished]() mutable {
    try {
      run_microphone_worker(std::move(context));
    } catch (const std::exception& error) {
      recorder_log.error("Microphone worker failed: {}", error.what());
    }
    finished->store(true, std::memory_order_release);
  });

  auto startup = startup_receiver.recv_timeout(*clock_, timings_.startup_timeout);
  switch (startup.status) {
    case core::RecvStatus::Timeout:
      // A hung audio server: the worker ends by itself once it finds nobody waiting.
      worker.detach();
      throw initialization_failed("timed out");
    case core::RecvStatus::Closed:
      worker.join();
      throw initialization_failed(core::ChannelClosed().what());
    case core::RecvStatus::Received:
      break;
  }
  if (startup.value->error) {
    worker.join();
    const std::string& text = *startup.value->error;
    throw RecorderError(classify_stream_failure(text), text);
  }
  device_ = OpenedDevice{std::move(device), is_default};
  commands_.emplace(std::move(command_sender));
  if (worker_.joinable()) worker_.detach();
  worker_ = std::move(worker);
  worker_finished_ = std::move(finished);
}

ReadinessReceiver AudioRecorder::start(VadMode mode) {
  auto [readiness_sender, readiness_receiver] = core::unbounded_channel<std::monostate>();
  send(Cmd{Cmd::Start{std::move(readiness_sender), std::chrono::steady_clock::now(), mode}});
  return std::move(readiness_receiver);
}

std::vector<float> AudioRecorder::stop() {
  auto [reply_sender, reply_receiver] = core::unbounded_channel<std::vector<float>>();
  send(Cmd{Cmd::Stop{std::move(reply_sender)}});
  std::optional<std::vector<float>> samples = reply_receiver.recv_blocking();
  if (!samples) throw RecorderError(RecorderErrorKind::Other, core::ChannelClosed().what());
  return std::move(*samples);
}

void AudioRecorder::send(Cmd command) {
  if (!commands_) throw not_open();
  if (!commands_->send(std::move(command))) throw RecorderError(RecorderErrorKind::Other, kSendFailed);
}

void AudioRecorder::close() {
  if (auto commands = std::exchange(commands_, std::nullopt)) commands->send(Cmd{Cmd::Shutdown{}});
  if (worker_.joinable()) worker_.join();
  worker_finished_.reset();
  device_.reset();
}

}  // namespace quorvel::audio
