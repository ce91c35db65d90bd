// The environment a worker child receives.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/log_capture.h"
#include "engine_supervisor/process/worker_environment.h"

namespace quorvel::engine_supervisor {
namespace {

TEST(WorkerEnvironmentTest, OnlyAllowedVariablesPassAndNoCredentialEver) {
  std::vector<std::string> parent = {"PATH=/usr/bin",
                                     "HOME=/home/u",
                                     "LANG=C.UTF-8",
                                     "LC_ALL=C",
                                     "ZELCOR_METAL_RESIDENCY=1",
                                     "ZELCOR_TEST_DEV_INIT_THROW=*",
                                     "ZELCOR_TEST_CPU_DEVICE_KIND=vulkan",
                                     "GGML_VK_VISIBLE_DEVICES=0",
                                     "GROQ_API_KEY=gsk-secret",
                                     "SONIOX_API_KEY=s",
                                     "ZELCOR_API_KEY=z",
                                     "ORVANA_CLOUD_TOKEN=t",
                                     "AWS_SECRET_ACCESS_KEY=a",
                                     "KESTRIN_TRANSCRIBE_WORKER_LOG=TRACE",
                                     "DISPLAY=:0",
                                     "MALFORMED"};
  std::vector<char*> environ_like;
  for (auto& e : parent) environ_like.push_back(e.data());
  environ_like.push_back(nullptr);

  const auto child = worker_environment(environ_like.data(), "WARN", {{"EXTRA", "1"}});
  EXPECT_THAT(child, ::testing::ElementsAre("PATH=/usr/bin", "HOME=/home/u", "LANG=C.UTF-8", "LC_ALL=C",
                                            "ZELCOR_METAL_RESIDENCY=1", "GGML_VK_VISIBLE_DEVICES=0",
                                            "KESTRIN_TRANSCRIBE_WORKER_LOG=WARN", "EXTRA=1"));
}

TEST(WorkerEnvironmentTest, TheLogLevelFollowsTheParentsMostVerboseLevel) {
  using core::log::Level;
  core::log::ScopedSink attached(std::make_shared<core::log::CapturingSink>());
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, "INFO"}, {Level::Warn, "WARN"},
      {Level::Error, "ERROR"}};
  for (const auto& [level, name] : cases) {
    core::log::set_max_verbosity(level);
    EXPECT_EQ(current_worker_log_level(), name);
  }
  core::log::set_filter([](std::string_view, Level) { return false; });
  EXPECT_EQ(current_worker_log_level(), "OFF");
  core::log::set_max_verbosity(Level::Trace);
}

}  // namespace
}  // namespace quorvel::engine_supervisor
