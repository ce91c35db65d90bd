#include "seams/injected_backend_faults.h"

#include <utility>

namespace zelcor {
namespace {

BackendFaults& injected() {
  static BackendFaults faults;
  return faults;
}

}  // namespace

const BackendFaults& backend_faults() { return injected(); }

namespace testkit {

void inject_backend_faults(BackendFaults faults) { injected() = std::move(faults); }

}  // namespace testkit
}  // namespace zelcor
