#include "core/api/ggml_timer.h"

#include <mutex>

#include <ggml.h>

namespace zelcor {

void init_ggml_timer_once() {
  static std::once_flag once;
  std::call_once(once, [] { ggml_time_init(); });
}

}  // namespace zelcor
