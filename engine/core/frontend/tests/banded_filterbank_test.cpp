#include "core/frontend/banded_filterbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/frontend/mel_frontend_config.h"
#include "core/frontend/mel_tables.h"

namespace zelcor {
namespace {

constexpr size_t tile = BandedFilterbank::tile;

// Plain double-precision product of one full filterbank row with each column of the tile.
std::vector<double> dense_projection(const std::vector<float>& filterbank, size_t band, size_t bins,
                                     const std::vector<float>& power) {
  std::vector<double> sums(tile, 0.0);
  for (size_t f = 0; f < tile; ++f)
    for (size_t k = 0; k < bins; ++k)
      sums[f] += static_cast<double>(filterbank[band * bins + k]) * static_cast<double>(power[k * tile + f]);
  return sums;
}

std::vector<float> random_power(size_t bins, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 100.0f);
  std::vector<float> power(bins * tile);
  for (float& v : power) v = uniform(rng);
  return power;
}

TEST(BandedFilterbankTest, MatchesTheDenseProductOfEveryRow) {
  struct Case {
    std::string name;
    std::vector<float> filterbank;
    size_t bands;
    size_t bins;
  };
  MelFrontendConfig whisper;
  whisper.n_fft = 400;
  whisper.num_mels = 80;
  // Zeros inside a row, at its ends, a row of zeros only and a row with one weight.
  const std::vector<float> irregular = {0,  0,    1, 0,     0, 2, 0,  //
                                        0,  0,    0, 0,     0, 0, 0,  //
                                        3,  0,    0, 0,     0, 0, 4,  //
                                        0,  0,    0, 0,     0, 0, 5,  //
                                        -1, 0.5f, 0, 0.25f, 0, 0, 0};
  std::vector<float> dense(3 * 257);
  for (size_t i = 0; i < dense.size(); ++i) dense[i] = static_cast<float>((i * 7919) % 257) / 2570.0f;
  const std::vector<Case> cases = {
      {"slaney 128 x 257", slaney_filterbank(MelFrontendConfig{}), 128, 257},
      {"slaney 80 x 201", slaney_filterbank(whisper), 80, 201},
      {"irregular rows", irregular, 5, 7},
      {"dense rows", dense, 3, 257},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BandedFilterbank banded(c.filterbank, c.bands, c.bins);
    ASSERT_EQ(banded.bands(), c.bands);
    const std::vector<float> power = random_power(c.bins, static_cast<unsigned>(c.bins));
    for (size_t j = 0; j < c.bands; ++j) {
      const std::vector<double> expected = dense_projection(c.filterbank, j, c.bins, power);
      double in_double[tile];
      float in_float[tile];
      banded.project(j, power.data(), in_double);
      banded.project(j, power.data(), in_float);
      for (size_t f = 0; f < tile; ++f) {
        // Skipped products are exact zeros, so double sums in the same order agree to the bit.
        EXPECT_EQ(in_double[f], expected[f]) << "band " << j << " frame " << f;
        // Float rounding grows at most by one unit per term of the (non-negative) sum.
        EXPECT_NEAR(in_float[f], expected[f], 0x1p-23 * static_cast<double>(c.bins) * std::abs(expected[f]))
            << "band " << j << " frame " << f;
      }
    }
  }
}

}  // namespace
}  // namespace zelcor
