// The real-time path allocates nothing: a replaced global operator new counts allocations made
// on this thread while counting is on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/device/build_input_stream.h"
#include "audio/testing/fake_device_layer.h"

namespace {

thread_local bool counting = false;
thread_local int allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is its matching release; GCC cannot
// see that through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quorvel::audio {
namespace {

TEST(CaptureAllocation, DeliveredBuffersAllocateNothing) {
  FakeAudioDevice device({.name = "Mic",
                          .default_config = InputConfig{16000, 2, InputSampleFormat::I16, std::nullopt},
                          .inputs = std::vector{ConfigRange{8000, 48000, 2, InputSampleFormat::I16, std::nullopt}}});
  InputConfigCache cache;
  auto control = std::make_shared<CaptureControl>();
  BuiltInputStream built =
      build_input_stream(device, cache, std::nullopt, control, std::make_shared<std::atomic<bool>>(false));
  const std::vector<std::int16_t> buffer(2 * 20000, 1000);  // two buffers overflow the 32000-slot ring
  counting = true;
  int* volatile probe = new int(1);  // the hook itself counts
  delete probe;
  ASSERT_EQ(allocations, 1);
  allocations = 0;
  device.stream()->deliver<std::int16_t>(InputSampleFormat::I16, buffer);
  control->pause_requested.store(true);
  device.stream()->deliver<std::int16_t>(InputSampleFormat::I16, buffer);
  device.stream()->deliver<std::int16_t>(InputSampleFormat::I16, buffer);
  counting = false;
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(built.consumer.readable(), 32000u);
  EXPECT_EQ(control->dropped_samples.load(), 8000u);  // the third buffer arrives paused
}

}  // namespace
}  // namespace quorvel::audio
