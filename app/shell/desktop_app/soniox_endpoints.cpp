#include "shell/desktop_app/soniox_endpoints.h"

#include <string>

#include "cloud/api_base.h"
#include "quorvel/version.h"
#include "shell/desktop_app/cloud_relay.h"
#include "speech/soniox_protocol.h"

namespace quorvel::shell::desktop_app {

SonioxEndpoints make_soniox_endpoints(const core::AppHandle& app) {
  speech::SocketOptions options;
  options.user_agent = std::string(kProductName) + "/" + kVersion;
  return {
      .direct = speech::new_soniox_client(std::string(speech::kSonioxRealtimeUrl), options, app.clock_ptr()),
      .relay = speech::new_soniox_client(cloud_relay_url(cloud::cloud_api_base()), options, app.clock_ptr()),
  };
}

}  // namespace quorvel::shell::desktop_app
