#pragma once

namespace quorvel::shell {

// The windows' pages run their JavaScript in the interpreter: these small pages start as fast
// without the JIT, whose code and profiling data would hold about 10 MB in the idle web process.
// Sets JSC_useJIT, which WebKit's processes read when they start, to "0" unless the environment
// holds a value already (the user's choice is kept). Call before any other thread starts; a failure
// to change the environment stops the program with the platform's message.
void disable_page_jit();

}  // namespace quorvel::shell
