#include <ggml-backend.h>

#include "core/api/containment.h"
#include "core/api/device_kind.h"
#include "core/api/ggml_timer.h"
#include "core/api/log.h"
#include "core/api/record_copy.h"
#include "core/backend/backend_mask.h"
#include "core/backend/backend_modules.h"
#include "core/backend/backend_scan.h"
#include "core/model/model.h"
#include "zelcor.h"

namespace {

ggml_backend_dev_t to_ggml(zelcor_device* device) { return reinterpret_cast<ggml_backend_dev_t>(device); }
zelcor_device* to_zelcor(ggml_backend_dev_t device) { return reinterpret_cast<zelcor_device*>(device); }

const char* non_empty(const char* text) { return text != nullptr && *text != '\0' ? text : nullptr; }

}  // namespace

extern "C" {

ZELCOR_API zelcor_status zelcor_init_backends_default(void) {
  return zelcor::contain_status("zelcor_init_backends_default", [] {
    zelcor::init_ggml_timer_once();
    return zelcor::load_backend_modules();
  });
}

ZELCOR_API zelcor_status zelcor_init_backends_ex(const zelcor_backend_init_params* params) {
  return zelcor::contain_status("zelcor_init_backends_ex", [params] {
    zelcor::init_ggml_timer_once();
    zelcor_backend_init_params local;
    zelcor_backend_init_params_init(&local);
    if (int status = zelcor::copy_input_record(params, ZELCOR_BACKEND_INIT_PARAMS_MIN_SIZE, local)) return status;
    if (int status = zelcor::request_backend_mask(local.allowed_backends)) return status;
    if (int status = zelcor::load_backend_modules()) return status;
    if (local.backend_dir != nullptr) {
      if (int status = zelcor::scan_backend_dir(local.backend_dir)) return status;
    }
    if (ggml_backend_dev_count() == 0) {
      zelcor::log_printf(ZELCOR_LOG_ERROR,
                         "zelcor_init_backends_ex: no compute devices registered (allowed-backend mask 0x%08x)",
                         zelcor::allowed_backend_mask());
      return static_cast<int>(ZELCOR_ERR_BACKEND);
    }
    return static_cast<int>(ZELCOR_OK);
  });
}

ZELCOR_API zelcor_backend_mask zelcor_allowed_backends(void) {
  return zelcor::contain_value<zelcor_backend_mask>("zelcor_allowed_backends", ZELCOR_BACKEND_MASK_CPU,
                                                    [] { return zelcor::allowed_backend_mask(); });
}

ZELCOR_API size_t zelcor_device_count(void) {
  return zelcor::contain_value<size_t>("zelcor_device_count", 0, [] {
    zelcor::load_backend_modules();
    return ggml_backend_dev_count();
  });
}

ZELCOR_API zelcor_device* zelcor_device_get(int index) {
  return zelcor::contain_value<zelcor_device*>("zelcor_device_get", nullptr, [index]() -> zelcor_device* {
    zelcor::load_backend_modules();
    if (index < 0 || static_cast<size_t>(index) >= ggml_backend_dev_count()) return nullptr;
    return to_zelcor(ggml_backend_dev_get(static_cast<size_t>(index)));
  });
}

ZELCOR_API zelcor_status zelcor_device_get_info(zelcor_device* device, zelcor_device_info* info) {
  if (int status = zelcor::check_output_record(info, ZELCOR_DEVICE_INFO_MIN_SIZE)) return status;
  return zelcor::contain_status("zelcor_device_get_info", [device, info] {
    ggml_backend_dev_t dev = to_ggml(device);
    if (!zelcor::is_registered_device(dev)) return static_cast<int>(ZELCOR_ERR_INVALID_ARGUMENT);
    ggml_backend_dev_props props{};
    ggml_backend_dev_get_props(dev, &props);
    const char* kind_name = zelcor::device_kind_name(zelcor::device_kind(dev));

    zelcor_device_info local;
    zelcor_device_info_init(&local);
    local.name = non_empty(ggml_backend_dev_name(dev));
    if (local.name == nullptr) local.name = non_empty(props.name);
    if (local.name == nullptr) local.name = kind_name;
    local.description = non_empty(ggml_backend_dev_description(dev));
    if (local.description == nullptr) local.description = non_empty(props.description);
    if (local.description == nullptr) local.description = "";
    local.kind_name = kind_name;
    local.device_id = props.device_id != nullptr ? props.device_id : "";
    local.memory_total = props.memory_total;
    local.memory_free = props.memory_free;
    const int type = static_cast<int>(zelcor::device_type(dev));
    local.type = type < 4 ? type : 1;
    zelcor::copy_output_record(local, info);
    return static_cast<int>(ZELCOR_OK);
  });
}

ZELCOR_API zelcor_device* zelcor_model_device(const zelcor_model* model) {
  return zelcor::contain_value<zelcor_device*>("zelcor_model_device", nullptr, [model]() -> zelcor_device* {
    if (model == nullptr || model->backend == nullptr) return nullptr;
    ggml_backend_dev_t dev = ggml_backend_get_device(model->backend);
    return zelcor::is_registered_device(dev) ? to_zelcor(dev) : nullptr;
  });
}

}  // extern "C"
