// audio-probe: the system's audio devices as the application sees them.
//   audio-probe --list               input and output devices, "*" marking the defaults
//   audio-probe --capture SECONDS    records the default input device and writes mono f32
//                                    samples (native byte order) at the device rate to stdout
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/device/audio_host.h"
#include "audio/device/build_input_stream.h"
#include "audio/device/device_listing.h"

namespace {

using namespace quorvel::audio;

int usage() {
  std::fputs("usage: audio-probe --list | --capture SECONDS\n", stderr);
  return 2;
}

void print_list(const char* title, const std::vector<DeviceListEntry>& entries) {
  std::printf("%s\n", title);
  for (const auto& entry : entries) {
    std::printf("  %s%s %s\n", entry.index.c_str(), entry.is_default ? "*" : " ", entry.name.c_str());
  }
}

int list() {
  auto host = make_audio_host();
  print_list("Input devices:", list_input_devices(*host));
  print_list("Output devices:", list_output_devices(*host));
  return 0;
}

int capture(unsigned seconds) {
  auto host = make_audio_host();
  const DevicePtr device = host->default_input_device();
  if (!device) {
    std::fputs("no default input device\n", stderr);
    return 1;
  }
  InputConfigCache cache;
  auto stream_error = std::make_shared<std::atomic<bool>>(false);
  BuiltInputStream built =
      build_input_stream(*device, cache, std::nullopt, std::make_shared<CaptureControl>(), stream_error);
  const std::size_t wanted = static_cast<std::size_t>(seconds) * built.sample_rate;
  std::size_t written = 0;
  while (written < wanted && !stream_error->load()) {
    auto [first, second] = built.consumer.peek(wanted - written);
    for (auto part : {first, second}) {
      if (std::fwrite(part.data(), sizeof(float), part.size(), stdout) != part.size()) return 1;
    }
    written += first.size() + second.size();
    built.consumer.advance(first.size() + second.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fflush(stdout);
  std::fprintf(stderr, "Captured %zu samples at %u Hz\n", written, built.sample_rate);
  if (stream_error->load()) {
    std::fputs("the input stream failed\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (args.size() == 1 && args[0] == "--list") return list();
    unsigned seconds = 0;
    if (args.size() == 2 && args[0] == "--capture") {
      const auto [end, error] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), seconds);
      if (error == std::errc{} && end == args[1].data() + args[1].size() && seconds > 0) return capture(seconds);
    }
    return usage();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
