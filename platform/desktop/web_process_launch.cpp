#include "desktop/web_process_launch.h"

#include <atomic>
#include <cstdlib>

namespace quorvel::desktop {
namespace {

std::atomic<bool> armed{false};

}  // namespace

void arm_web_process_jit_switch() {
  if (std::getenv(kJitSwitch) == nullptr && ::setenv(kJitSwitch, "0", 0) == 0) armed = true;
}

void load_starting_web_process(WebKitWebView* view, const std::string& uri) {
  // WebKitGTK starts the web process inside the first load, from the environment of that moment.
  webkit_web_view_load_uri(view, uri.c_str());
  if (armed.exchange(false)) ::unsetenv(kJitSwitch);
}

}  // namespace quorvel::desktop
