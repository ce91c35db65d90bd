#pragma once
// The web process runs the pages' scripts in JavaScriptCore's interpreter: about 10 MB less
// memory than with the JIT, and these pages paint no later. WebKitGTK reads the switch only from
// the environment the web process is started with, so it is in this process's environment from
// the start until the first load has started that process.
#include <webkit2/webkit2.h>

#include <string>

namespace quorvel::desktop {

inline constexpr const char* kJitSwitch = "JSC_useJIT";

// Puts the switch into this process's environment, unless the user set it already. Call it before
// any thread starts: adding to the environment may move it while another thread reads it.
void arm_web_process_jit_switch();

// Loads `uri` into `view`, the first view on its web context, whose first load starts the web
// process; then takes an armed switch out of the environment again (on the main thread; taking
// a name out moves no memory), so the programs this process starts later never inherit it.
void load_starting_web_process(WebKitWebView* view, const std::string& uri);

}  // namespace quorvel::desktop
