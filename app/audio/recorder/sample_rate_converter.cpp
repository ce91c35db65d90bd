#include "audio/recorder/sample_rate_converter.h"

#include <soxr.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

namespace quorvel::audio {

SampleRateConverter::SampleRateConverter(std::uint32_t input_rate, std::uint32_t output_rate)
    : padded_(kInputChunk, 0.0f) {
  if (input_rate == 0 || output_rate == 0) {
    throw SampleRateConverterError(fmt::format("cannot convert {} Hz to {} Hz", input_rate, output_rate));
  }
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, nullptr);
  if (error != nullptr) {
    soxr_delete(soxr_);
    throw SampleRateConverterError(fmt::format("Failed to create resampler: {}", error));
  }
  // Room for a chunk's share of output and the bursts in which libsoxr releases its buffer.
  const double ratio = static_cast<double>(output_rate) / input_rate;
  scratch_.resize(static_cast<std::size_t>(std::ceil(kInputChunk * ratio)) * 4 + 256);
}

SampleRateConverter::~SampleRateConverter() { soxr_delete(soxr_); }

std::span<const float> SampleRateConverter::process(std::span<const float> chunk) {
  if (chunk.size() != kInputChunk) {
    throw SampleRateConverterError(
        fmt::format("expected {} input samples, got {}", kInputChunk, chunk.size()));
  }
  return convert(chunk.data());
}

std::span<const float> SampleRateConverter::process_partial(std::span<const float> samples) {
  if (samples.size() > kInputChunk) {
    throw SampleRateConverterError(
        fmt::format("expected at most {} input samples, got {}", kInputChunk, samples.size()));
  }
  std::fill(std::copy(samples.begin(), samples.end(), padded_.begin()), padded_.end(), 0.0f);
  return convert(padded_.data());
}

std::span<const float> SampleRateConverter::convert(const float* input) {
  output_.clear();
  std::size_t consumed = 0;
  while (true) {
    std::size_t taken = 0, produced = 0;
    const soxr_error_t error = soxr_process(soxr_, input + consumed, kInputChunk - consumed, &taken,
                                            scratch_.data(), scratch_.size(), &produced);
    if (error != nullptr) throw SampleRateConverterError(fmt::format("Resampling failed: {}", error));
    consumed += taken;
    output_.insert(output_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(produced));
    // Done once the chunk is taken and the output was not cut short by the scratch size.
    if (consumed == kInputChunk && produced < scratch_.size()) break;
    if (taken == 0 && produced == 0) break;
  }
  return output_;
}

void SampleRateConverter::reset() { soxr_clear(soxr_); }

}  // namespace quorvel::audio
