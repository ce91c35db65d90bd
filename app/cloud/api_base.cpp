#include "cloud/api_base.h"

#include "cloud/env_text.h"

namespace quorvel::cloud {

std::string cloud_api_base(const settings::EnvLookup& env) {
  auto value = read_env_text(env, "QUORVEL_API_BASE");
  if (!value) return std::string(kDefaultApiBase);
  std::string_view base = *value;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::string(kDefaultApiBase);
  return std::string(base);
}

}  // namespace quorvel::cloud
