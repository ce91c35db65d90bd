#pragma once

// The moment a webview first shows its page: once the first page it loads has finished loading
// and the page has rendered two frames after that, "Window <label> painted its page" is logged.
// Hidden views render no frames and log nothing until they are shown. Main thread only.

#include <webkit2/webkit2.h>

#include <string>

namespace quorvel::desktop {

void report_first_paint(WebKitWebView* view, std::string label);

}  // namespace quorvel::desktop
