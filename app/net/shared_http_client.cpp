#include "net/shared_http_client.h"

#include <cstdlib>
#include <exception>

#include "core/log.h"
#include "quorvel/version.h"

namespace quorvel::net {

HttpClientOptions shared_http_client_options() {
  HttpClientOptions o;
  o.user_agent = std::string(kProductName) + "/" + kVersion;
  o.connect_timeout = std::chrono::seconds(4);
  o.idle_connection_lifetime = std::chrono::seconds(240);
  // Four idle connections per host for the handful of hosts a run talks to.
  o.max_idle_connections = 16;
  o.tcp_keepalive_idle = std::chrono::seconds(30);
  return o;
}

HttpClient& shared_http_client() {
  // Never destroyed: tasks may still use it while the process exits.
  static HttpClient* client = [] {
    try {
      return new HttpClient(shared_http_client_options());
    } catch (const std::exception& e) {
      core::log::error("quorvel_lib::net", "build HTTP client: {}", e.what());
      std::abort();
    }
  }();
  return *client;
}

}  // namespace quorvel::net
