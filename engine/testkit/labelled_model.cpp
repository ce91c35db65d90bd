#include "testkit/labelled_model.h"

#include "zelcor.h"

namespace zelcor::testkit {
namespace {

BackendFaults cpu_labelled(int32_t kind) {
  BackendFaults faults;
  faults.cpu_device_kind = kind;
  return faults;
}

}  // namespace

LabelledModel::LabelledModel(const GgufFixture& fixture, int32_t kind)
    : faults(cpu_labelled(kind)), loaded(fixture, 1, kind != 0 ? ZELCOR_BACKEND_AUTO : ZELCOR_BACKEND_CPU) {}

}  // namespace zelcor::testkit
