#pragma once

#include <cstdint>
#include <vector>

// One LSTM cell step on the host, for the predictors of the transducer decoders.
namespace zelcor {

// gates = bias + Wx·x + Wh·h (gate rows input, forget, cell, output, each `hidden` long; Wx and Wh
// row-major, 4·hidden rows of hidden); c' = f·c + i·g, h' = o·tanh(c'). `gates` holds 4·hidden
// floats of scratch.
void lstm_cell_step(const float* x, const float* h, const float* c, const float* wx, const float* wh,
                    const float* bias, int32_t hidden, float* h_out, float* c_out, float* gates);

// The same step from its input part: `gates` holds bias + Wx·x on entry (4·hidden floats) and
// is overwritten.
void lstm_cell_step_from_input(float* gates, const float* h, const float* c, const float* wh, int32_t hidden,
                               float* h_out, float* c_out);

// bias + Wx·e for each of the `rows` rows e of `embed` (hidden floats each): the input part of a first
// layer's gates for every token of an embedding table, `rows` rows of 4·hidden.
std::vector<float> lstm_input_gates(const float* embed, int32_t rows, const float* wx, const float* bias,
                                    int32_t hidden);

}  // namespace zelcor
