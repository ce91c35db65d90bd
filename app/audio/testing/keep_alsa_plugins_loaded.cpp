#include "audio/testing/keep_alsa_plugins_loaded.h"

#include <dlfcn.h>

#include <filesystem>

namespace quorvel::audio::testing {

void keep_alsa_plugins_loaded() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu/alsa-lib", error)) {
    if (entry.path().extension() == ".so") dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
  }
}

}  // namespace quorvel::audio::testing
