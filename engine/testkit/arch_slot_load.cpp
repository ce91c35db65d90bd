#include "testkit/arch_slot_load.h"

#include "core/backend/backend_modules.h"
#include "core/model/model.h"
#include "core/model/model_file.h"

namespace zelcor::testkit {

ArchSlotLoad load_through_slot(ArchLoadSlot load, const std::string& path) {
  ArchSlotLoad result;
  result.modules_status = load_backend_modules();
  ModelFile file;
  result.header_status = read_model_header(file, path.c_str());
  zelcor_model_load_params params;
  zelcor_model_load_params_init(&params);
  params.backend = ZELCOR_BACKEND_CPU;
  zelcor_model sentinel;
  zelcor_model* out = &sentinel;
  result.status = load(&file, &params, &out);
  if (result.status == ZELCOR_OK) {
    delete out;
  } else {
    result.out_kept = out == &sentinel;
  }
  return result;
}

}  // namespace zelcor::testkit
