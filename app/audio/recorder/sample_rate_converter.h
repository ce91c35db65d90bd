#pragma once
// Converts mono f32 audio between two rates in fixed input chunks, over libsoxr.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

struct soxr;

namespace quorvel::audio {

class SampleRateConverterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SampleRateConverter {
 public:
  static constexpr std::size_t kInputChunk = 1024;

  // Throws SampleRateConverterError.
  SampleRateConverter(std::uint32_t input_rate, std::uint32_t output_rate);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // Converts one whole chunk of kInputChunk samples. The output stays valid until the next call.
  std::span<const float> process(std::span<const float> chunk);
  // Converts up to kInputChunk samples, none included, padded with zeros to a whole chunk.
  std::span<const float> process_partial(std::span<const float> samples);
  // Output samples that precede the image of the first input sample. libsoxr compensates its
  // filter's delay, so its output starts aligned with the input.
  std::size_t output_delay() const { return 0; }
  // Forgets all buffered input, as if newly created.
  void reset();

 private:
  std::span<const float> convert(const float* input);

  soxr* soxr_ = nullptr;
  std::vector<float> padded_;
  std::vector<float> scratch_;
  std::vector<float> output_;
};

}  // namespace quorvel::audio
