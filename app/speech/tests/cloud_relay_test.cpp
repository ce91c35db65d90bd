#include "speech/cloud_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"

namespace quorvel::speech {
namespace {

TEST(CloudRelay, OnlyATlsOrLoopbackBaseCarriesTheRelay) {
  struct Case {
    std::string base;
    std::string url;
    bool refused;
  };
  const std::vector<Case> cases{
      {"https://h", "wss://h/v1/stt/stream", false},
      {"https://api.example.org:8443/prefix", "wss://api.example.org:8443/prefix/v1/stt/stream", false},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/v1/stt/stream", false},
      {"http://localhost", "ws://localhost/v1/stt/stream", false},
      {"http://[::1]:9000/x", "ws://[::1]:9000/x/v1/stt/stream", false},
      {"http://h", "wss://api.quorvel.app/v1/stt/stream", true},
      {"http://localhost.example.org", "wss://api.quorvel.app/v1/stt/stream", true},
      {"h", "wss://api.quorvel.app/v1/stt/stream", true},
      {"wss://h", "wss://api.quorvel.app/v1/stt/stream", true},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    EXPECT_EQ(cloud_relay_url(c.base), c.url) << c.base;
    EXPECT_EQ(capture->messages(core::log::Level::Warn).size(), c.refused ? 1u : 0u) << c.base;
  }
}

}  // namespace
}  // namespace quorvel::speech
