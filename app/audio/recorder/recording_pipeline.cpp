#include "audio/recorder/recording_pipeline.h"

#include <algorithm>
#include <utility>

#include "audio/device/recorder_log.h"

namespace quorvel::audio {
namespace {

// 30 ms at 16 kHz, when no detector sets the frame size.
constexpr std::size_t kDefaultFrameSize = 480;
// Empty chunks a stop may feed the converter to bring its output up to the fed length.
constexpr int kMaxFlushRounds = 8;

}  // namespace

RecordingPipeline::RecordingPipeline(std::uint32_t device_rate, std::shared_ptr<SharedDetector> detector,
                                     LevelCallback level_callback, FrameCallback frame_callback)
    : device_rate_(device_rate),
      detector_(std::move(detector)),
      frame_callback_(std::move(frame_callback)),
      level_meter_(device_rate, std::move(level_callback)) {
  if (device_rate != kRecordingRate) {
    converter_.emplace(device_rate, kRecordingRate);
    converter_input_.reserve(SampleRateConverter::kInputChunk);
  }
  settle(false);
}

void RecordingPipeline::begin(VadMode mode) {
  mode_ = mode;
  begun_ = true;
  recorded_.clear();
  level_meter_.clear();
  frame_buffer_.clear();
  converter_input_.clear();
  held_.clear();
  fed_ = 0;
  produced_ = 0;
  if (converter_) converter_->reset();
  if (settled_) {
    prepare_detector();
  } else {
    settle(false);
  }
}

bool RecordingPipeline::settle(bool wait) {
  if (settled_) return true;
  if (!detector_) {
    frame_size_ = kDefaultFrameSize;
  } else {
    std::unique_lock lock(detector_->mutex);
    if (wait) detector_->wait_settled(lock);
    if (!detector_->settled_locked()) return false;
    has_detector_ = detector_->detector != nullptr;
    frame_size_ = has_detector_ ? detector_->frame_samples : kDefaultFrameSize;
  }
  settled_ = true;
  frame_buffer_.reserve(frame_size_);
  if (begun_) prepare_detector();
  append_frames(std::exchange(held_, {}));
  return true;
}

void RecordingPipeline::prepare_detector() {
  if (!filtering()) return;
  std::lock_guard lock(detector_->mutex);
  detector_->detector->set_hangover_frames(mode_ == VadMode::LongHangover ? detector_->long_hangover
                                                                          : detector_->standard_hangover);
  detector_->detector->reset();
}

void RecordingPipeline::push(std::span<const float> samples) {
  level_meter_.feed(samples);
  if (!converter_) {
    append_converted(samples);
    return;
  }
  fed_ += samples.size();
  while (!samples.empty()) {
    const std::size_t room = SampleRateConverter::kInputChunk - converter_input_.size();
    const std::size_t taken = std::min(room, samples.size());
    converter_input_.insert(converter_input_.end(), samples.begin(),
                            samples.begin() + static_cast<std::ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    if (converter_input_.size() == SampleRateConverter::kInputChunk) {
      const std::span<const float> output = converter_->process(converter_input_);
      produced_ += output.size();
      converter_input_.clear();
      append_converted(output);
    }
  }
}

void RecordingPipeline::finish() {
  if (converter_ && fed_ > 0) {
    // The converter's tail, up to the length of the fed audio; the zero padding of the last
    // chunk adds nothing past it.
    const std::uint64_t target = fed_ * kRecordingRate / device_rate_ + converter_->output_delay();
    const auto append_up_to_target = [&](std::span<const float> output) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(output.size(), target - produced_));
      produced_ += wanted;
      append_converted(output.first(wanted));
    };
    if (!converter_input_.empty()) {
      append_up_to_target(converter_->process_partial(converter_input_));
      converter_input_.clear();
    }
    for (int round = 0; round < kMaxFlushRounds && produced_ < target; ++round) {
      append_up_to_target(converter_->process_partial({}));
    }
  }
  settle(true);
  if (!frame_buffer_.empty()) {
    frame_buffer_.resize(frame_size_, 0.0f);
    handle_vad_frame(frame_buffer_);
    frame_buffer_.clear();
  }
  if (!filtering()) return;
  std::optional<SmoothingState> state;
  {
    std::lock_guard lock(detector_->mutex);
    state = detector_->detector->speech_state();
  }
  if (state) {
    recorder_log.debug(
        "VAD at stop: withheld tail {} frames (~{}ms, {} voiced), in_speech={}, onset_counter={}, "
        "hangover_counter={}",
        state->withheld_frames, state->withheld_frames * detector_->frame_samples / 16,
        state->withheld_voiced, state->in_speech, state->onset_counter, state->hangover_counter);
  }
}

std::vector<float> RecordingPipeline::take_recorded() { return std::exchange(recorded_, {}); }

void RecordingPipeline::append_converted(std::span<const float> samples) {
  if (!settle(false)) {
    held_.insert(held_.end(), samples.begin(), samples.end());
    return;
  }
  append_frames(samples);
}

void RecordingPipeline::append_frames(std::span<const float> samples) {
  while (!samples.empty()) {
    const std::size_t taken = std::min(frame_size_ - frame_buffer_.size(), samples.size());
    frame_buffer_.insert(frame_buffer_.end(), samples.begin(),
                         samples.begin() + static_cast<std::ptrdiff_t>(taken));
    samples = samples.subspan(taken);
    if (frame_buffer_.size() == frame_size_) {
      handle_vad_frame(frame_buffer_);
      frame_buffer_.clear();
    }
  }
}

void RecordingPipeline::handle_vad_frame(std::span<const float> frame) {
  if (!filtering()) {
    keep(frame);
    return;
  }
  std::lock_guard lock(detector_->mutex);
  VadResult<KeptSamples> result = detector_->detector->push_frame(frame);
  if (!result.ok()) {
    keep(frame);
  } else if (result.value()) {
    keep(*result.value());
  }
}

void RecordingPipeline::keep(std::span<const float> samples) {
  recorded_.insert(recorded_.end(), samples.begin(), samples.end());
  if (frame_callback_) frame_callback_(samples);
}

}  // namespace quorvel::audio
