#pragma once
// What the microphone worker does with captured samples while recording: band levels from the
// device-rate signal, conversion to 16 kHz, frames for the voice-activity detector, and the
// kept samples of the recording.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio/level/level_meter.h"
#include "audio/recorder/sample_rate_converter.h"
#include "audio/recorder/shared_detector.h"
#include "audio/recorder/vad_mode.h"

namespace quorvel::audio {

inline constexpr std::uint32_t kRecordingRate = 16'000;

// Receives each run of kept 16 kHz samples, in recording order.
using FrameCallback = std::function<void(std::span<const float>)>;

class RecordingPipeline {
 public:
  // `detector` may be null: every frame is kept, in frames of 480 samples. While it is
  // unsettled (still being built) the 16 kHz samples are held, and run through it once it is.
  RecordingPipeline(std::uint32_t device_rate, std::shared_ptr<SharedDetector> detector,
                    LevelCallback level_callback, FrameCallback frame_callback);

  // Forgets the previous recording and prepares the detector for `mode`.
  void begin(VadMode mode);
  // Device-rate samples of the running recording.
  void push(std::span<const float> samples);
  // Flushes the converter to the length of the fed audio, waits for an unsettled detector,
  // completes the last frame with zeros and logs what the detector still withholds.
  void finish();
  // The kept samples so far, leaving none.
  std::vector<float> take_recorded();

  // 0 while the detector is unsettled.
  std::size_t frame_size() const { return frame_size_; }

 private:
  // Takes the settled detector's frame size and prepares it for the recording's mode, then runs
  // the held samples through it; false (nothing done) while it is unsettled, unless `wait`.
  bool settle(bool wait);
  void prepare_detector();
  void append_converted(std::span<const float> samples);
  void append_frames(std::span<const float> samples);
  void handle_vad_frame(std::span<const float> frame);
  void keep(std::span<const float> samples);
  bool filtering() const { return mode_ != VadMode::Off && has_detector_; }

  std::uint32_t device_rate_;
  std::shared_ptr<SharedDetector> detector_;
  bool settled_ = false;
  bool begun_ = false;  // a recording has begun: the detector is prepared for its mode
  bool has_detector_ = false;  // settled with a built detector
  FrameCallback frame_callback_;
  std::size_t frame_size_ = 0;
  std::vector<float> held_;  // 16 kHz samples awaiting the detector
  LevelMeter level_meter_;
  std::optional<SampleRateConverter> converter_;
  std::vector<float> converter_input_;
  std::uint64_t fed_ = 0;
  std::uint64_t produced_ = 0;
  std::vector<float> frame_buffer_;
  std::vector<float> recorded_;
  VadMode mode_ = VadMode::Standard;
};

}  // namespace quorvel::audio
