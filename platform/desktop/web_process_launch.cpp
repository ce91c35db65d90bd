#include "desktop/web_process_launch.h"

#include <cstdlib>

namespace quorvel::desktop {

void load_starting_web_process(WebKitWebView* view, const std::string& uri) {
  // WebKitGTK starts the web process inside the first load, from the environment of that moment.
  const bool set_here = std::getenv(kJitSwitch) == nullptr && ::setenv(kJitSwitch, "0", 0) == 0;
  webkit_web_view_load_uri(view, uri.c_str());
  if (set_here) ::unsetenv(kJitSwitch);
}

}  // namespace quorvel::desktop
