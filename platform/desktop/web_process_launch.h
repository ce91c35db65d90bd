#pragma once
// The web process runs the pages' scripts in JavaScriptCore's interpreter: about 10 MB less
// memory than with the JIT, and these pages paint no later. WebKitGTK reads the switch only from
// the environment the web process is started with, so it is set for that start alone.
#include <webkit2/webkit2.h>

#include <string>

namespace quorvel::desktop {

inline constexpr const char* kJitSwitch = "JSC_useJIT";

// Loads `uri` into `view`, the first view on its web context, whose first load starts the web
// process. The switch is in this process's environment only during that call, on the main
// thread, so the programs this process starts later never inherit it; one the user set
// already is left as it is.
void load_starting_web_process(WebKitWebView* view, const std::string& uri);

}  // namespace quorvel::desktop
