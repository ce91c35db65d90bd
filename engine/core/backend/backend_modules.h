#pragma once

// The ggml backend modules of this build. ggml is built with its backends as loadable modules
// (the CPU backend once per x86-64 instruction-set level, the registry keeping the best one the
// CPU runs); nothing is compiled into the registry, so they are loaded before its first use.
namespace zelcor {

// The folder the build installed the backend modules in.
const char* backend_module_dir();

// Loads the modules of `directory` through the directory scan. A missing folder is logged with
// its name and gives 8, as does a folder that registers no device; an unsafe folder gives 1.
int load_backend_modules_from(const char* directory);

// load_backend_modules_from(backend_module_dir()), once per process: later calls return the first
// status. Every entry point that reaches ggml's registry calls it first.
int load_backend_modules();

}  // namespace zelcor
