#pragma once

// Loading of ggml backend modules from a directory.
namespace zelcor {

// Loads every backend module in `directory` that the allowed-backend mask lets through, once
// per directory and process. Refuses a directory that other users could write to or that
// belongs to someone other than this user or root. 0 when devices are registered afterwards;
// 1 for a NULL, empty or unsafe directory; 3 when it is not an existing directory; 8 when no
// device is registered at all.
int scan_backend_dir(const char* directory);

}  // namespace zelcor
