#include "core/weights/panel_weights.h"

#include <ggml-alloc.h>
#include <ggml-cpu.h>

#include <cstring>

namespace zelcor {
namespace {

constexpr const char* kPanelBufferType = "CPU_REPACK";

ggml_backend_buffer_type_t panel_buffer_type(ggml_backend_dev_t dev) {
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
  if (reg == nullptr) return nullptr;
  auto extra_bufts = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_dev_get_extra_bufts"));
  if (extra_bufts == nullptr) return nullptr;
  for (ggml_backend_buffer_type_t* buft = extra_bufts(dev); buft != nullptr && *buft != nullptr; ++buft) {
    if (std::strcmp(ggml_backend_buft_name(*buft), kPanelBufferType) == 0) return *buft;
  }
  return nullptr;
}

// Whether the device runs a product by F32 activations of a matrix of the type and shape of `weight`
// held in the buffer type of `probe`.
bool takes_product(ggml_backend_dev_t dev, ggml_backend_buffer_t probe, const ggml_tensor* weight) {
  ggml_init_params params{3 * ggml_tensor_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  if (ctx == nullptr) return false;
  ggml_tensor* w = ggml_new_tensor_2d(ctx, weight->type, weight->ne[0], weight->ne[1]);
  w->buffer = probe;
  ggml_tensor* x = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, weight->ne[0], 16);
  const bool takes = ggml_backend_dev_supports_op(dev, ggml_mul_mat(ctx, w, x));
  ggml_free(ctx);
  return takes;
}

}  // namespace

ggml_backend_buffer_t alloc_panel_weights(ggml_backend_t backend, const std::vector<ggml_tensor*>& tensors) {
  if (backend == nullptr) return nullptr;
  ggml_backend_dev_t dev = ggml_backend_get_device(backend);
  if (dev == nullptr || ggml_backend_dev_type(dev) != GGML_BACKEND_DEVICE_TYPE_CPU) return nullptr;
  ggml_backend_buffer_type_t buft = panel_buffer_type(dev);
  if (buft == nullptr) return nullptr;

  ggml_backend_buffer_t probe = ggml_backend_buft_alloc_buffer(buft, 0);
  if (probe == nullptr) return nullptr;
  std::vector<ggml_tensor*> taken;
  size_t size = 0;
  const size_t alignment = ggml_backend_buft_get_alignment(buft);
  for (ggml_tensor* t : tensors) {
    if (t == nullptr || t->data != nullptr || t->view_src != nullptr ||
        ggml_n_dims(t) != 2 || !takes_product(dev, probe, t)) {
      continue;
    }
    taken.push_back(t);
    size += GGML_PAD(ggml_backend_buft_get_alloc_size(buft, t), alignment);
  }
  ggml_backend_buffer_free(probe);
  if (taken.empty()) return nullptr;

  ggml_backend_buffer_t buffer = ggml_backend_buft_alloc_buffer(buft, size);
  if (buffer == nullptr) return nullptr;
  ggml_tallocr talloc = ggml_tallocr_new(buffer);
  for (ggml_tensor* t : taken) {
    if (ggml_tallocr_alloc(&talloc, t) != GGML_STATUS_SUCCESS) {
      for (ggml_tensor* placed : taken) {
        placed->data = nullptr;
        placed->buffer = nullptr;
        placed->extra = nullptr;
      }
      ggml_backend_buffer_free(buffer);
      return nullptr;
    }
  }
  ggml_backend_buffer_set_usage(buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  return buffer;
}

bool held_as_panels(const ggml_tensor* t) {
  return t != nullptr && t->buffer != nullptr &&
         std::strcmp(ggml_backend_buft_name(ggml_backend_buffer_get_type(t->buffer)), kPanelBufferType) == 0;
}

size_t panel_data_alignment(const ggml_tensor* t) {
  if (t == nullptr || t->type != GGML_TYPE_F32 || !held_as_panels(t)) return 1;
  ggml_backend_dev_t dev = ggml_backend_buft_get_device(ggml_backend_buffer_get_type(t->buffer));
  ggml_backend_reg_t reg = dev != nullptr ? ggml_backend_dev_backend_reg(dev) : nullptr;
  const auto* rules = reg != nullptr ? static_cast<const ggml_cpu_f32_panel_rules*>(ggml_backend_reg_get_proc_address(
                                           reg, "ggml_backend_cpu_f32_panel_rules"))
                                     : nullptr;
  return rules != nullptr && rules->vector_alignment > 0 ? rules->vector_alignment : 1;
}

}  // namespace zelcor
