#include "models/parakeet/multitalker/multitalker_switches.h"

#include <cstdlib>
#include <cstring>

#include "models/sortformer/stream/multitalker_switch.h"

namespace zelcor::parakeet {

MultitalkerSwitches multitalker_switches() {
  MultitalkerSwitches s;
  const char* mode = std::getenv("ZELCOR_MULTITALKER_MODE");
  s.masked = mode != nullptr && std::strcmp(mode, "masked") == 0;
  s.offline = std::getenv("ZELCOR_MULTITALKER_OFFLINE") != nullptr;
  s.positional_background = sortformer::multitalker_ref_bg_compat();
  return s;
}

}  // namespace zelcor::parakeet
