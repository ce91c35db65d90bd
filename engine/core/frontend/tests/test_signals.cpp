#include "test_signals.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "scratch_dir.h"

namespace zelcor::test {

std::vector<float> sine_sweep(size_t n, double f0, double f1, double amplitude) {
  const double duration = static_cast<double>(n) / 16000.0;
  const double rate = std::log(f1 / f0) / duration;
  std::vector<float> samples(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double phase = 2.0 * std::numbers::pi * f0 * (std::exp(rate * t) - 1.0) / rate;
    samples[i] = static_cast<float>(amplitude * std::sin(phase));
  }
  return samples;
}

bool speech_tools_installed() {
  return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

const std::vector<float>& spoken_sentence() {
  static const std::vector<float> samples = [] {
    ScratchDir dir;
    const std::string wav = dir.file("speech.wav").string();
    const std::string raw = dir.file("speech.f32").string();
    run_command("espeak-ng -v en -s 170 -w '" + wav + "' 'The quick brown fox jumps over the lazy dog.'");
    run_command("sox '" + wav + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw + "'");
    return read_floats(raw);
  }();
  return samples;
}

}  // namespace zelcor::test
