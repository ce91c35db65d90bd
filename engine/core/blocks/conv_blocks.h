#pragma once

struct ggml_context;
struct ggml_tensor;

// Convolution graph builders shared by the speech encoders. Layouts are ggml's (first
// dimension fastest); inside convolutions a sequence is [T, channels, batch].
namespace zelcor {

// t itself when it is F32, otherwise its cast to F32.
ggml_tensor* as_f32(ggml_context* ctx, ggml_tensor* t);

// 1-D convolution as im2col plus one matrix product: kernel [K, C_in, C_out], x [T, C_in, B];
// result [T_out, C_out, B] (contiguous). An F16 kernel accumulates in F32.
ggml_tensor* conv1d_im2col(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int pad,
                           int dilation);

// The same convolution with the result channel-major: [C_out, T_out, B] (contiguous).
ggml_tensor* conv1d_im2col_channels_major(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride,
                                          int pad, int dilation);

// Depthwise 1-D convolution: kernel [K, 1, C], x [T, C, B]; result [T_out, C, B].
ggml_tensor* conv1d_depthwise(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int pad,
                              int dilation);

// Depthwise 1-D convolution on channel-major data, stride 1, zero padding `pad` at both ends:
// kernel [K, 1, C], x [C, T, B] contiguous; result [C, T_out, B] contiguous. The CPU's depthwise kernel
// vectorises over channels in this layout, so no transposes are needed around it.
ggml_tensor* conv1d_depthwise_channels_last(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int pad);

// Depthwise 2-D convolution through im2col: kernel [KW, KH, 1, C], x [W, H, C, B]; result [OW, OH, C, B].
ggml_tensor* conv2d_dw_im2col(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int s0, int s1, int p0,
                              int p1, int d0, int d1);

// Depthwise 2-D convolution by ggml_conv_2d_dw_direct, the kernel cast to F32 first when it is not.
ggml_tensor* conv2d_f32(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int s0, int s1, int p0,
                        int p1, int d0, int d1);

// x * scale + shift with both [C] vectors broadcast over dimension 1 (a folded batch norm);
// a null vector is skipped.
ggml_tensor* channel_affine(ggml_context* ctx, ggml_tensor* x, ggml_tensor* scale, ggml_tensor* shift);

}  // namespace zelcor
