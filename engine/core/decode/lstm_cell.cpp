#include "core/decode/lstm_cell.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zelcor {
namespace {

float sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

// tanh through expf, several times cheaper than libm's tanhf; within 2e-7 of tanh absolutely.
float tanh_by_exp(float z) { return 1.0f - 2.0f / (1.0f + std::exp(2.0f * z)); }

}  // namespace

void lstm_cell_step(const float* x, const float* h, const float* c, const float* wx, const float* wh,
                    const float* bias, int32_t hidden, float* h_out, float* c_out, float* gates) {
  std::copy(bias, bias + 4 * hidden, gates);
  cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * hidden, hidden, 1.0f, wx, hidden, x, 1, 1.0f, gates, 1);
  lstm_cell_step_from_input(gates, h, c, wh, hidden, h_out, c_out);
}

void lstm_cell_step_from_input(float* gates, const float* h, const float* c, const float* wh, int32_t hidden,
                               float* h_out, float* c_out) {
  cblas_sgemv(CblasRowMajor, CblasNoTrans, 4 * hidden, hidden, 1.0f, wh, hidden, h, 1, 1.0f, gates, 1);
  const size_t n = static_cast<size_t>(hidden);
  for (size_t j = 0; j < n; ++j) {
    const float i = sigmoid(gates[j]);
    const float f = sigmoid(gates[n + j]);
    const float g = tanh_by_exp(gates[2 * n + j]);
    const float o = sigmoid(gates[3 * n + j]);
    const float cell = f * c[j] + i * g;
    c_out[j] = cell;
    h_out[j] = o * tanh_by_exp(cell);
  }
}

std::vector<float> lstm_input_gates(const float* embed, int32_t rows, const float* wx, const float* bias,
                                    int32_t hidden) {
  const size_t width = 4 * static_cast<size_t>(hidden);
  std::vector<float> gates(static_cast<size_t>(rows) * width);
  for (size_t row = 0; row < static_cast<size_t>(rows); ++row) {
    std::copy(bias, bias + width, gates.begin() + static_cast<ptrdiff_t>(row * width));
  }
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, 4 * hidden, hidden, 1.0f, embed, hidden, wx, hidden,
              1.0f, gates.data(), 4 * hidden);
  return gates;
}

}  // namespace zelcor
