#include "models/sortformer/stream/multitalker_switch.h"

#include <cstdlib>

namespace zelcor::sortformer {

bool multitalker_ref_bg_compat() {
  static const bool set = std::getenv("ZELCOR_MULTITALKER_REF_BG_COMPAT") != nullptr;
  return set;
}

}  // namespace zelcor::sortformer
