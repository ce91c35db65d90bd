#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decode/host_tensor.h"
#include "core/decode/lstm_cell.h"
#include "models/gigaam/decode/gigaam_decode.h"

namespace zelcor::gigaam {

void tensor_to_host_f32(const ggml_tensor* tensor, std::vector<float>& out) {
  zelcor::tensor_to_host_f32(tensor, out, "gigaam decoder");
}

zelcor_status copy_gigaam_decoder_weights(const GigaamHeadTensors& tensors, const GigaamHeadDims& dims,
                                          GigaamHostDecoder& host) {
  host = GigaamHostDecoder{};
  if (dims.head_kind == kGigaamHeadCtc) {
    tensor_to_host_f32(tensors.ctc_w, host.ctc_w);
    tensor_to_host_f32(tensors.ctc_b, host.ctc_b);
    return ZELCOR_OK;
  }
  tensor_to_host_f32(tensors.pred_embed, host.pred_embed);
  host.lstm.resize(tensors.lstm.size());
  for (size_t l = 0; l < tensors.lstm.size(); ++l) {
    tensor_to_host_f32(tensors.lstm[l].wx, host.lstm[l].wx);
    tensor_to_host_f32(tensors.lstm[l].wh, host.lstm[l].wh);
    tensor_to_host_f32(tensors.lstm[l].bias, host.lstm[l].bias);
  }
  tensor_to_host_f32(tensors.joint_enc_w, host.joint_enc_w);
  tensor_to_host_f32(tensors.joint_enc_b, host.joint_enc_b);
  tensor_to_host_f32(tensors.joint_pred_w, host.joint_pred_w);
  tensor_to_host_f32(tensors.joint_pred_b, host.joint_pred_b);
  tensor_to_host_f32(tensors.joint_out_w, host.joint_out_w);
  tensor_to_host_f32(tensors.joint_out_b, host.joint_out_b);
  fill_gigaam_embed_gates(host, dims);
  fill_gigaam_joint_out_transposed(host, dims);
  return ZELCOR_OK;
}

void fill_gigaam_embed_gates(GigaamHostDecoder& host, const GigaamHeadDims& dims) {
  host.embed_gates.clear();
  const size_t h = static_cast<size_t>(std::max(dims.pred_hidden, 0));
  const size_t v = static_cast<size_t>(std::max(dims.joint_num_classes, 0));
  if (h == 0 || v == 0 || host.lstm.empty() || host.pred_embed.size() != v * h) return;
  const GigaamLstmHost& layer = host.lstm.front();
  if (layer.wx.size() != 4 * h * h || layer.bias.size() != 4 * h) return;
  host.embed_gates = lstm_input_gates(host.pred_embed.data(), dims.joint_num_classes, layer.wx.data(),
                                      layer.bias.data(), dims.pred_hidden);
}

void fill_gigaam_joint_out_transposed(GigaamHostDecoder& host, const GigaamHeadDims& dims) {
  host.joint_out_wt.clear();
  const size_t j = static_cast<size_t>(std::max(dims.joint_hidden, 0));
  const size_t v = static_cast<size_t>(std::max(dims.joint_num_classes, 0));
  if (j == 0 || v == 0 || host.joint_out_w.size() != v * j) return;
  host.joint_out_wt.resize(j * v);
  for (size_t row = 0; row < v; ++row) {
    for (size_t k = 0; k < j; ++k) host.joint_out_wt[k * v + row] = host.joint_out_w[row * j + k];
  }
}

}  // namespace zelcor::gigaam
