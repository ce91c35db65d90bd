#include "shell/desktop_app/startup_heap_trim.h"

#include <malloc.h>

#include <thread>

namespace quorvel::shell::desktop_app {

void trim_heap_after_startup(const core::AppHandle& app, core::Clock::duration settle) {
  std::thread([clock = app.clock_ptr(), settle] {
    clock->sleep_for(settle);
    ::malloc_trim(0);
  }).detach();
}

}  // namespace quorvel::shell::desktop_app
