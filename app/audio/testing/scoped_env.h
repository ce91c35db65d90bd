#pragma once
// Sets an environment variable for the lifetime of the object, then restores it.
#include <optional>
#include <string>

namespace quorvel::audio::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quorvel::audio::testing
