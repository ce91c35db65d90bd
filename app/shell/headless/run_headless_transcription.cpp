#include "shell/headless/run_headless_transcription.h"

#include <algorithm>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "audio/wav/read_wav_file.h"
#include "shell/headless/device_listing.h"
#include "shell/headless/model_listing.h"
#include "shell/headless/transcription_report.h"

namespace quorvel::shell::headless {
namespace {

constexpr std::uint32_t kRequiredRate = 16000;

int list_devices(HeadlessServices& services, const HeadlessIo& io) {
  const auto devices = services.list_compute_devices();
  if (!devices) {
    io.err << "error: " << kDevicesUnavailable << '\n';
    return kExitFailure;
  }
  io.out << format_device_listing(*devices);
  return kExitOk;
}

int list_models(bool as_json, HeadlessServices& services, const HeadlessIo& io) {
  const auto models = services.available_models();
  if (!as_json) {
    io.out << format_model_listing(models);
    return kExitOk;
  }
  std::string text;
  try {
    text = format_model_listing_json(models);
  } catch (const std::exception& error) {
    io.err << "error: failed to serialize models: " << error.what() << '\n';
    return kExitFailure;
  }
  io.out << text;
  return kExitOk;
}

bool is_required_format(const audio::WavSpec& spec) {
  return spec.sample_rate == kRequiredRate && spec.channels == 1 && spec.bits_per_sample == 16 &&
         spec.sample_format == audio::WavSampleFormat::Int;
}

int transcribe_file(const CliArgs& args, HeadlessServices& services, const HeadlessIo& io) {
  const std::filesystem::path& path = *args.transcribe_file;
  const auto spec = audio::read_wav_spec(path);
  if (const auto* error = std::get_if<audio::WavError>(&spec)) {
    io.err << "error: cannot open " << path.string() << ": " << error->message << '\n';
    return kExitBadInput;
  }
  const auto& format = std::get<audio::WavSpec>(spec);
  if (!is_required_format(format)) {
    io.err << fmt::format("error: expected 16 kHz mono 16-bit PCM WAV, got {} Hz / {} ch / {}-bit {}\n",
                          format.sample_rate, format.channels, format.bits_per_sample,
                          audio::wav_sample_format_name(format.sample_format));
    return kExitBadInput;
  }
  auto read = audio::read_wav_file(path);
  if (const auto* error = std::get_if<audio::WavError>(&read)) {
    io.err << "error: failed to read " << path.string() << ": " << error->message << '\n';
    return kExitBadInput;
  }
  const auto samples = std::get<std::vector<float>>(std::move(read));

  TranscriptionReport report;
  report.audio_secs = static_cast<double>(samples.size()) / static_cast<double>(kRequiredRate);
  report.model = args.model ? *args.model : services.selected_model();
  if (report.model.empty()) {
    io.err << "error: no model selected (pass --model or pick one in the app)\n";
    return kExitBadInput;
  }
  report.requested_device = args.device_index ? "index " + std::to_string(*args.device_index) : "settings";

  const auto load_start = io.clock.now();
  if (const auto failure = services.load_model(report.model, args.device_index)) {
    io.err << "error: load_model('" << report.model << "') failed: " << failure->message << '\n';
    return kExitFailure;
  }
  report.load_ms = whole_milliseconds(io.clock.since(load_start));
  report.bound_backend = services.bound_backend();

  const std::uint64_t runs = std::max<std::uint64_t>(args.repeat.value_or(1), 1);
  for (std::uint64_t run = 1; run <= runs; ++run) {
    // The idle watcher may have unloaded the model between runs.
    if (!services.model_loaded()) {
      if (const auto failure = services.load_model(report.model, args.device_index)) {
        io.err << "error: reload before run " << run << " failed: " << failure->message << '\n';
        return kExitFailure;
      }
    }
    const auto start = io.clock.now();
    auto result = services.transcribe(samples);
    const auto elapsed = whole_milliseconds(io.clock.since(start));
    if (const auto* error = std::get_if<HeadlessServices::Error>(&result)) {
      io.err << "error: transcribe failed: " << error->message << '\n';
      return kExitFailure;
    }
    report.run_ms.push_back(elapsed);
    report.text = std::get<std::string>(std::move(result));
  }

  io.out << (args.json ? format_report_json(report) : format_report_text(report));
  return kExitOk;
}

}  // namespace

int run_headless_transcription(const CliArgs& args, HeadlessServices& services, const HeadlessIo& io) {
  if (args.list_devices) {
    if (const int status = list_devices(services, io); status != kExitOk || !args.transcribe_file)
      return status;
  }
  if (args.list_models) {
    if (const int status = list_models(args.json, services, io); status != kExitOk || !args.transcribe_file)
      return status;
  }
  if (args.transcribe_file) return transcribe_file(args, services, io);
  return kExitOk;
}

}  // namespace quorvel::shell::headless
