#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

// Sizes taken from a model file, multiplied and added in checked 64-bit arithmetic: a negative term or a
// result past INT64_MAX gives false and leaves `out` as it was.
namespace zelcor {

inline bool checked_mul(int64_t a, int64_t b, int64_t& out) {
  int64_t r = 0;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r)) return false;
  out = r;
  return true;
}

inline bool checked_add(int64_t a, int64_t b, int64_t& out) {
  int64_t r = 0;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r)) return false;
  out = r;
  return true;
}

inline bool checked_product(std::initializer_list<int64_t> terms, int64_t& out) {
  int64_t r = 1;
  for (int64_t t : terms) {
    if (!checked_mul(r, t, r)) return false;
  }
  out = r;
  return true;
}

inline bool checked_sum(std::initializer_list<int64_t> terms, int64_t& out) {
  int64_t r = 0;
  for (int64_t t : terms) {
    if (!checked_add(r, t, r)) return false;
  }
  out = r;
  return true;
}

// The milliseconds that the product of `sample_terms` samples takes at `rate` samples a second, in
// checked arithmetic: 0 when a term or the rate is below 1, INT64_MAX when the product overflows
// (a length of some fifty days or more at any rate a file may give, which no clip reaches).
inline int64_t checked_audio_ms(std::initializer_list<int64_t> sample_terms, int64_t rate) {
  if (rate < 1) return 0;
  int64_t r = 1000;
  for (int64_t t : sample_terms) {
    if (t < 1) return 0;
    if (!checked_mul(r, t, r)) return std::numeric_limits<int64_t>::max();
  }
  return r / rate;
}

}  // namespace zelcor
