#include "speech/soniox_endpoints.h"

#include <string>

#include "cloud/api_base.h"
#include "core/clock.h"
#include "quorvel/version.h"
#include "speech/cloud_relay.h"
#include "speech/soniox_protocol.h"

namespace quorvel::speech {

SonioxEndpoints make_soniox_endpoints(const core::AppHandle& app) {
  SocketOptions options;
  options.user_agent = std::string(kProductName) + "/" + kVersion;
  return {
      .direct = new_soniox_client(std::string(kSonioxRealtimeUrl), options, app.clock_ptr()),
      .relay = new_soniox_client(cloud_relay_url(cloud::cloud_api_base()), options, app.clock_ptr()),
  };
}

}  // namespace quorvel::speech
