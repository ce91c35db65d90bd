// The shipped library's faults: none.
#include "core/backend/backend_faults.h"

namespace zelcor {

const BackendFaults& backend_faults() {
  static const BackendFaults none;
  return none;
}

}  // namespace zelcor
