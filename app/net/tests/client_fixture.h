#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "core/runtime.h"
#include "net/http_client.h"
#include "net/testing/loopback_server.h"

namespace quorvel::net::tests {

inline HttpClientOptions test_client_options() {
  HttpClientOptions o;
  o.user_agent = "quorvel-net-test/1";
  o.connect_timeout = std::chrono::seconds(5);
  return o;
}

// A runtime to drive the client's tasks from the test thread.
class ClientTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(core::Task<T> task) {
    return runtime_.spawn(std::move(task)).wait();
  }

  core::Runtime runtime_{core::Runtime::Options{2, 2}};
  HttpClient client_{test_client_options()};
};

}  // namespace quorvel::net::tests
