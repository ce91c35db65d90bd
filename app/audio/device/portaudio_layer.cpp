#include "audio/device/portaudio_layer.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace quorvel::audio {

class PortAudioSession {
 public:
  PortAudioSession() {
    if (const PaError error = Pa_Initialize(); error != paNoError) throw DeviceError(Pa_GetErrorText(error));
  }
  ~PortAudioSession() { Pa_Terminate(); }
  PortAudioSession(const PortAudioSession&) = delete;
  PortAudioSession& operator=(const PortAudioSession&) = delete;
};

namespace {

constexpr InputSampleFormat probed_formats[] = {InputSampleFormat::F32, InputSampleFormat::I16, InputSampleFormat::I32,
                                                InputSampleFormat::I8, InputSampleFormat::U8};

PaSampleFormat to_portaudio(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::F32: return paFloat32;
    case InputSampleFormat::I16: return paInt16;
    case InputSampleFormat::I32: return paInt32;
    case InputSampleFormat::I24: return paInt24;
    case InputSampleFormat::I8: return paInt8;
    case InputSampleFormat::U8: return paUInt8;
    default: throw DeviceError("sample format not offered by PortAudio: " + std::string(format_name(format)));
  }
}

std::string error_text(PaError error) {
  if (error == paUnanticipatedHostError) {
    if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo(); info && info->errorText && *info->errorText) {
      return std::string(Pa_GetErrorText(error)) + ": " + info->errorText;
    }
  }
  return Pa_GetErrorText(error);
}

class PortAudioStream final : public AudioStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioSession> session, InputSampleFormat format, std::uint16_t channels,
                  InputDataCallback data, StreamErrorCallback error)
      : session_(std::move(session)), format_(format), channels_(channels), data_(std::move(data)),
        error_(std::move(error)) {}

  ~PortAudioStream() override {
    if (!stream_) return;
    closing_.store(true);
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  void open(PaDeviceIndex device, std::uint32_t sample_rate) {
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = channels_;
    input.sampleFormat = to_portaudio(format_);
    input.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;
    PaError result = Pa_OpenStream(&stream_, &input, nullptr, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                   &PortAudioStream::on_audio, this);
    if (result != paNoError) {
      stream_ = nullptr;
      throw DeviceError(error_text(result));
    }
    result = Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished);
    if (result != paNoError) throw DeviceError(error_text(result));
  }

  void play() override {
    if (const PaError result = Pa_StartStream(stream_); result != paNoError) throw DeviceError(error_text(result));
  }

 private:
  static int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (input) self->data_(InputBuffer{self->format_, input, static_cast<std::size_t>(frames) * self->channels_});
    return paContinue;
  }

  // The stream only finishes on its own when the host failed, such as a vanished device.
  static void on_finished(void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (!self->closing_.load()) self->error_("the audio stream stopped unexpectedly");
  }

  std::shared_ptr<PortAudioSession> session_;
  InputSampleFormat format_;
  std::uint16_t channels_;
  InputDataCallback data_;
  StreamErrorCallback error_;
  PaStream* stream_ = nullptr;
  std::atomic<bool> closing_{false};
};

// Stops asking for frames once the data callback supplied fewer than asked; PortAudio reports
// the end after those frames have played.
class PortAudioOutputStream final : public OutputStream {
 public:
  PortAudioOutputStream(std::shared_ptr<PortAudioSession> session, std::uint16_t channels, OutputDataCallback data)
      : session_(std::move(session)), channels_(channels), data_(std::move(data)) {}

  ~PortAudioOutputStream() override {
    if (!stream_) return;
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  void open(PaDeviceIndex device, std::uint32_t sample_rate) {
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = channels_;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowOutputLatency;
    PaError result = Pa_OpenStream(&stream_, nullptr, &output, sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                                   &PortAudioOutputStream::on_audio, this);
    if (result != paNoError) {
      stream_ = nullptr;
      throw DeviceError(error_text(result));
    }
    result = Pa_SetStreamFinishedCallback(stream_, &PortAudioOutputStream::on_finished);
    if (result != paNoError) throw DeviceError(error_text(result));
  }

  void play() override {
    if (const PaError result = Pa_StartStream(stream_); result != paNoError) throw DeviceError(error_text(result));
  }

  bool wait_until_played(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    return finished_changed_.wait_for(lock, limit, [this] { return finished_; });
  }

 private:
  static int on_audio(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioOutputStream*>(user);
    auto* out = static_cast<float*>(output);
    const std::size_t written = self->data_(out, frames);
    if (written >= frames) return paContinue;
    std::fill(out + written * self->channels_, out + static_cast<std::size_t>(frames) * self->channels_, 0.0f);
    return paComplete;
  }

  static void on_finished(void* user) {
    auto* self = static_cast<PortAudioOutputStream*>(user);
    {
      std::lock_guard lock(self->mutex_);
      self->finished_ = true;
    }
    self->finished_changed_.notify_all();
  }

  std::shared_ptr<PortAudioSession> session_;
  std::uint16_t channels_;
  OutputDataCallback data_;
  PaStream* stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
};

class PortAudioDevice final : public AudioDevice {
 public:
  PortAudioDevice(std::shared_ptr<PortAudioSession> session, PaDeviceIndex index)
      : session_(std::move(session)), index_(index) {}

  std::string name() const override {
    const PaDeviceInfo* device = info();
    if (!device->name) throw DeviceError("device has no name");
    return device->name;
  }

  InputConfig default_input_config() const override {
    const PaDeviceInfo* device = info();
    if (device->maxInputChannels <= 0) throw DeviceError("device has no input channels");
    return InputConfig{default_rate(*device), static_cast<std::uint16_t>(std::min(device->maxInputChannels, 2)),
                       InputSampleFormat::F32, std::nullopt};
  }

  std::vector<ConfigRange> supported_input_configs() const override { return probe(true); }
  std::vector<ConfigRange> supported_output_configs() const override { return probe(false); }

  OutputConfig default_output_config() const override {
    const PaDeviceInfo* device = info();
    if (device->maxOutputChannels <= 0) throw DeviceError("device has no output channels");
    return OutputConfig{default_rate(*device), static_cast<std::uint16_t>(std::min(device->maxOutputChannels, 2)),
                        InputSampleFormat::F32};
  }

  std::unique_ptr<OutputStream> build_output_stream(const StreamConfig& config, OutputDataCallback data) override {
    info();
    auto stream = std::make_unique<PortAudioOutputStream>(session_, config.channels, std::move(data));
    stream->open(index_, config.sample_rate);
    return stream;
  }

  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                  InputDataCallback data, StreamErrorCallback error) override {
    info();
    auto stream = std::make_unique<PortAudioStream>(session_, format, config.channels, std::move(data), std::move(error));
    stream->open(index_, config.sample_rate);
    return stream;
  }

 private:
  const PaDeviceInfo* info() const {
    const PaDeviceInfo* device = Pa_GetDeviceInfo(index_);
    if (!device) throw DeviceError("device not found");
    return device;
  }

  static std::uint32_t default_rate(const PaDeviceInfo& device) {
    return static_cast<std::uint32_t>(std::lround(device.defaultSampleRate));
  }

  // Each probed format and channel count (at most two, the most first) open at the default rate.
  std::vector<ConfigRange> probe(bool input) const {
    const PaDeviceInfo* device = info();
    const int max_channels = std::min(input ? device->maxInputChannels : device->maxOutputChannels, 2);
    const std::uint32_t rate = default_rate(*device);
    std::vector<ConfigRange> ranges;
    for (int channels = max_channels; channels >= 1; --channels) {
      for (InputSampleFormat format : probed_formats) {
        PaStreamParameters parameters{};
        parameters.device = index_;
        parameters.channelCount = channels;
        parameters.sampleFormat = to_portaudio(format);
        parameters.suggestedLatency = input ? device->defaultLowInputLatency : device->defaultLowOutputLatency;
        const PaError result = input ? Pa_IsFormatSupported(&parameters, nullptr, rate)
                                     : Pa_IsFormatSupported(nullptr, &parameters, rate);
        if (result == paFormatIsSupported) {
          ranges.push_back(ConfigRange{rate, rate, static_cast<std::uint16_t>(channels), format, std::nullopt});
        }
      }
    }
    return ranges;
  }

  std::shared_ptr<PortAudioSession> session_;
  PaDeviceIndex index_;
};

}  // namespace

PortAudioHost::PortAudioHost() : session_(std::make_shared<PortAudioSession>()) {}

DevicePtr PortAudioHost::default_input_device() {
  const PaDeviceIndex index = Pa_GetDefaultInputDevice();
  return index == paNoDevice ? nullptr : std::make_shared<PortAudioDevice>(session_, index);
}

DevicePtr PortAudioHost::default_output_device() {
  const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
  return index == paNoDevice ? nullptr : std::make_shared<PortAudioDevice>(session_, index);
}

std::vector<DevicePtr> PortAudioHost::devices() {
  const PaDeviceIndex count = Pa_GetDeviceCount();
  if (count < 0) throw DeviceError(error_text(count));
  std::vector<DevicePtr> all;
  for (PaDeviceIndex index = 0; index < count; ++index) all.push_back(std::make_shared<PortAudioDevice>(session_, index));
  return all;
}

}  // namespace quorvel::audio
