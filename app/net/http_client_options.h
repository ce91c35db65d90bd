#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::net {

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15000};
  // A pooled connection idle for longer is closed instead of reused.
  std::chrono::seconds idle_connection_lifetime{118};
  // libcurl caps the idle connections of the whole pool, not of each host; this is that cap.
  std::size_t max_idle_connections = 16;
  std::chrono::seconds tcp_keepalive_idle{60};
  // A certificate authority trusted beside the system's (tests trust their own this way).
  // Verification of peer and host name is always on.
  std::optional<std::filesystem::path> extra_ca_file;
  int max_redirects = 5;
};

}  // namespace quorvel::net
