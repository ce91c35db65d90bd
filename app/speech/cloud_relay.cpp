#include "speech/cloud_relay.h"

#include "cloud/api_base.h"
#include "core/log.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {
namespace {

constexpr core::log::Logger kLog{"quorvel_lib"};

// The host of "http://host[:port][/path]", brackets kept for IPv6.
std::string_view http_host(std::string_view base) {
  std::string_view rest = base.substr(std::string_view("http://").size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

bool loopback_http(std::string_view base) {
  if (!base.starts_with("http://")) return false;
  const std::string_view host = http_host(base);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

std::string cloud_relay_url(std::string_view api_base) {
  if (api_base.starts_with("https://") || loopback_http(api_base)) return soniox_relay_url(api_base);
  kLog.warn("Refusing the cloud API base {} for the relay: it is neither HTTPS nor a loopback address; using {}",
            api_base, cloud::kDefaultApiBase);
  return soniox_relay_url(cloud::kDefaultApiBase);
}

}  // namespace quorvel::speech
