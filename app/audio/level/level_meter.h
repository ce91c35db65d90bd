#pragma once
// Sixteen band levels between 0 and 1 for the recording overlay's level display, computed from
// device-rate microphone samples: one windowed FFT per analysis block, bands spaced
// quadratically between 400 Hz and 4 kHz.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::audio {

inline constexpr std::size_t kLevelBands = 16;

// Receives each set of 16 levels, lowest band first; called on the thread that feeds the meter.
using LevelCallback = std::function<void(std::vector<float>)>;

// Spectrum bins [first, end) of one band.
struct LevelBand {
  std::size_t first = 0;
  std::size_t end = 0;
  bool operator==(const LevelBand&) const = default;
};

class LevelMeter {
 public:
  // Plans the FFT and computes the window and band table once; `callback` may be empty.
  LevelMeter(std::uint32_t sample_rate, LevelCallback callback);
  ~LevelMeter();
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  // Appends the run; once a whole analysis block is buffered, reports one set of levels and
  // empties the buffer, samples past the block included.
  void feed(std::span<const float> samples);
  // Empties the sample buffer.
  void clear() { buffer_.clear(); }

  // The power of two nearest to a thirtieth of a second at `sample_rate` (256 to 2048).
  static std::size_t analysis_size_for(std::uint32_t sample_rate);
  std::size_t analysis_size() const { return size_; }
  const std::vector<LevelBand>& bands() const { return bands_; }

 private:
  struct Fft;

  std::vector<float> analyse() const;

  std::size_t size_;
  LevelCallback callback_;
  std::vector<float> window_;
  std::vector<LevelBand> bands_;
  std::vector<float> buffer_;
  std::unique_ptr<Fft> fft_;
};

}  // namespace quorvel::audio
