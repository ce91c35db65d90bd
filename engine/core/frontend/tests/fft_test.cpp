#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frontend/mel_tables.h"
#include "core/frontend/radix2_fft.h"
#include "core/frontend/real_fft.h"
#include "core/frontend/recursive_fft.h"

namespace zelcor {
namespace {

// Plain O(n^2) DFT in double precision, the reference of every transform here.
std::vector<std::complex<double>> plain_dft(const std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double angle =
          -2.0 * std::numbers::pi * static_cast<double>((i * k) % n) / static_cast<double>(n);
      sum += x[i] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}

std::vector<double> random_signal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = uniform(rng);
  return x;
}

std::vector<std::complex<double>> as_complex(const std::vector<double>& x) { return {x.begin(), x.end()}; }

TEST(RealFftTest, MatchesPlainDftForEvenLengths) {
  for (size_t n : {2u, 4u, 8u, 64u, 400u, 512u, 1024u}) {
    const std::vector<double> x = random_signal(n, static_cast<unsigned>(n));
    const auto expected = plain_dft(as_complex(x));
    RealFft fft(n);
    std::vector<std::complex<double>> bins(n / 2 + 1), scratch(fft.scratch_size());
    fft.transform(x.data(), bins.data(), scratch.data());
    for (size_t k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(bins[k].real(), expected[k].real(), 1e-9 * static_cast<double>(n))
          << "n " << n << " bin " << k;
      EXPECT_NEAR(bins[k].imag(), expected[k].imag(), 1e-9 * static_cast<double>(n))
          << "n " << n << " bin " << k;
    }
  }
}

TEST(RealFftTest, RefusesOddOrTinyLengths) {
  EXPECT_THROW(RealFft(0), std::invalid_argument);
  EXPECT_THROW(RealFft(1), std::invalid_argument);
  EXPECT_THROW(RealFft(401), std::invalid_argument);
}

TEST(RecursiveFftTest, MatchesPlainDftOnSubLengthsOfItsTables) {
  struct Case {
    size_t n;
    size_t table_n;
  };
  for (const Case c : {Case{400, 400}, Case{200, 400}, Case{25, 400}, Case{1, 400}, Case{512, 512},
                       Case{6, 6}, Case{15, 15}}) {
    const std::vector<double> x = random_signal(c.n, static_cast<unsigned>(c.n + c.table_n));
    const auto expected = plain_dft(as_complex(x));
    const std::vector<float> cos_table = cosine_table(static_cast<int>(c.table_n));
    const std::vector<float> sin_table = sine_table(static_cast<int>(c.table_n));
    std::vector<float> input(2 * c.n);
    for (size_t i = 0; i < c.n; ++i) input[i] = static_cast<float>(x[i]);
    std::vector<std::complex<float>> out(4 * c.n);
    recursive_fft(input.data(), c.n, cos_table.data(), sin_table.data(), c.table_n, out.data());
    const double tolerance = 2e-6 * static_cast<double>(c.n);
    for (size_t k = 0; k < c.n; ++k) {
      EXPECT_NEAR(out[k].real(), expected[k].real(), tolerance) << "n " << c.n << " bin " << k;
      EXPECT_NEAR(out[k].imag(), expected[k].imag(), tolerance) << "n " << c.n << " bin " << k;
    }
  }
}

TEST(RecursiveFftTest, PlanMatchesPlainDftAndTheRecursion) {
  struct Case {
    size_t n;
    size_t table_n;
    bool asymmetric;  // one table entry a unit off, so no leaf output may mirror another
  };
  for (const Case c :
       {Case{400, 400, false}, Case{400, 400, true}, Case{200, 400, false}, Case{25, 400, false},
        Case{1, 400, false}, Case{512, 512, false}, Case{320, 320, false}, Case{6, 6, false},
        Case{15, 15, false}, Case{15, 15, true}, Case{2, 2, false}, Case{402, 402, false}}) {
    SCOPED_TRACE("n " + std::to_string(c.n) + " table " + std::to_string(c.table_n) +
                 (c.asymmetric ? " asymmetric" : ""));
    const std::vector<double> x = random_signal(c.n, static_cast<unsigned>(3 * c.n + c.table_n));
    const auto expected = plain_dft(as_complex(x));
    const std::vector<float> cos_table = cosine_table(static_cast<int>(c.table_n));
    std::vector<float> sin_table = sine_table(static_cast<int>(c.table_n));
    if (c.asymmetric) {
      size_t leaf = c.n;
      while (leaf % 2 == 0) leaf /= 2;
      float& entry = sin_table[c.table_n - c.table_n / leaf];
      entry = std::nextafter(entry, 0.0f);
    }
    std::vector<float> input(2 * c.n);
    for (size_t i = 0; i < c.n; ++i) input[i] = static_cast<float>(x[i]);

    const RecursiveFft plan(c.n, cos_table.data(), sin_table.data(), c.table_n);
    ASSERT_EQ(plan.size(), c.n);
    std::vector<float> re(c.n), im(c.n);
    plan.transform(input.data(), re.data(), im.data());
    std::vector<std::complex<float>> recursed(4 * c.n);
    recursive_fft(input.data(), c.n, cos_table.data(), sin_table.data(), c.table_n, recursed.data());

    const double tolerance = 2e-6 * static_cast<double>(c.n);
    for (size_t k = 0; k < c.n; ++k) {
      EXPECT_NEAR(re[k], expected[k].real(), tolerance) << "bin " << k;
      EXPECT_NEAR(im[k], expected[k].imag(), tolerance) << "bin " << k;
      EXPECT_EQ(re[k], recursed[k].real()) << "bin " << k;
      EXPECT_EQ(im[k], recursed[k].imag()) << "bin " << k;
    }
  }
}

TEST(RecursiveFftTest, PlanRefusesLengthsThatDoNotDivideItsTables) {
  const std::vector<float> cos_table = cosine_table(400);
  const std::vector<float> sin_table = sine_table(400);
  EXPECT_THROW(RecursiveFft(0, cos_table.data(), sin_table.data(), 400), std::invalid_argument);
  EXPECT_THROW(RecursiveFft(300, cos_table.data(), sin_table.data(), 400), std::invalid_argument);
}

TEST(Radix2FftTest, MatchesPlainDftOnComplexInput) {
  for (size_t n : {1u, 2u, 4u, 16u, 512u}) {
    const std::vector<double> re = random_signal(n, 7);
    const std::vector<double> im = random_signal(n, 8);
    std::vector<std::complex<double>> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = {re[i], im[i]};
    const auto expected = plain_dft(data);
    radix2_fft(data.data(), n);
    for (size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(data[k].real(), expected[k].real(), 1e-9 * static_cast<double>(n))
          << "n " << n << " bin " << k;
      EXPECT_NEAR(data[k].imag(), expected[k].imag(), 1e-9 * static_cast<double>(n))
          << "n " << n << " bin " << k;
    }
  }
}

}  // namespace
}  // namespace zelcor
