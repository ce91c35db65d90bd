// Finding a Secret Service without starting one: no bus, a bus without the service, a bus on
// which the service is activatable; and the keychain's answers while none can be reached.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/clock.h"
#include "core/log_capture.h"
#include "platform/keychain/secret_service_keychain.h"
#include "platform/keychain/secret_service_reachability.h"
#include "support/temp_folder.h"
#include "testing/daemon_process.h"
#include "testing/scoped_environment.h"

namespace quorvel::platform::keychain {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A session bus of the test's own whose only activatable services are those in `services`.
std::string start_bus(testing::DaemonProcess& bus, const fs::path& root, const fs::path& services) {
  const fs::path config = root / "bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (root / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><servicedir>" << services.string()
                        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  return bus.start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address={fd}"}, 10s)
      .value_or("");
}

// GLib keeps the first session bus it connects to for the life of the process, so the set-ups
// follow each other in one test: first none, then a bus without the service, then one where it
// is activatable.
TEST(SecretServiceReachability, FoundWithoutLaunchingABusOrTheService) {
  test_support::TempFolder folder;
  const fs::path services = folder.path() / "services";
  fs::create_directories(services);
  fs::create_directories(folder.path() / "runtime");
  // With no bus address GLib would fork dbus-launch, found on PATH: this one leaves a mark.
  const fs::path bin = folder.path() / "bin";
  fs::create_directories(bin);
  const fs::path launched = folder.path() / "dbus-launch-ran";
  std::ofstream(bin / "dbus-launch") << "#!/bin/sh\ntouch " << launched.string() << "\nexit 1\n";
  fs::permissions(bin / "dbus-launch", fs::perms::owner_all);

  testing::ScopedEnvironment env;
  env.unset("DBUS_SESSION_BUS_ADDRESS");
  env.set("XDG_RUNTIME_DIR", (folder.path() / "runtime").string());
  env.set("DISPLAY", ":97");
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  EXPECT_EQ(secret_service_unreachable_reason(), "no D-Bus session bus");
  SecretServiceKeychain keychain("app.quorvel.test");
  EXPECT_EQ(keychain.read("account").status, kNotAvailable);
  EXPECT_EQ(keychain.write("account", "data"), kNotAvailable);
  EXPECT_FALSE(fs::exists(launched));

  testing::DaemonProcess bus;
  const std::string address = start_bus(bus, folder.path(), services);
  ASSERT_FALSE(address.empty()) << bus.error();
  env.set("DBUS_SESSION_BUS_ADDRESS", address);
  EXPECT_EQ(secret_service_unreachable_reason(),
            "no Secret Service (such as gnome-keyring or KWallet) runs on the session bus");

  std::ofstream(services / "secrets.service")
      << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n";
  // The bus reads its service folder again on reload.
  ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
                        " org.freedesktop.DBus.ReloadConfig >/dev/null"),
            0);
  EXPECT_EQ(secret_service_unreachable_reason(), std::nullopt);
  EXPECT_FALSE(fs::exists(launched));
}

TEST(SecretServiceKeychainWithoutService, AnswersAtOnceAndLooksAgainOnlyAfterTheInterval) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  auto clock = std::make_shared<core::ManualClock>();
  int probes = 0;
  SecretServiceKeychain keychain("app.quorvel.test", clock, 30s, [&]() -> std::optional<std::string> {
    ++probes;
    return "no D-Bus session bus";
  });

  for (int n = 0; n < 5; ++n) {
    EXPECT_EQ(keychain.read("account").status, kNotAvailable);
    EXPECT_EQ(keychain.write("account", "data"), kNotAvailable);
    EXPECT_EQ(keychain.remove("account"), kNotAvailable);
  }
  EXPECT_EQ(probes, 1);
  clock->advance(29s);
  EXPECT_EQ(keychain.read("account").status, kNotAvailable);
  EXPECT_EQ(probes, 1);
  clock->advance(1s);
  EXPECT_EQ(keychain.read("account").status, kNotAvailable);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(capture->messages(core::log::Level::Warn),
            (std::vector<std::string>{
                "Secret Service unavailable (no D-Bus session bus): API keys can be neither read nor stored"}));
}

TEST(SecretServiceKeychainWithoutService, TellsWhyUntilAServiceAnswersAgain) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  auto clock = std::make_shared<core::ManualClock>();
  std::optional<std::string> finding = "no D-Bus session bus";
  int probes = 0;
  SecretServiceKeychain keychain("app.quorvel.test", clock, 30s, [&] {
    ++probes;
    return finding;
  });

  EXPECT_EQ(keychain.unavailable_reason(), "no D-Bus session bus");
  EXPECT_EQ(keychain.read("account").status, kNotAvailable);
  EXPECT_EQ(keychain.unavailable_reason(), "no D-Bus session bus");
  EXPECT_EQ(probes, 1) << "asking is an operation: the same interval";

  finding = std::nullopt;
  EXPECT_EQ(keychain.unavailable_reason(), "no D-Bus session bus") << "not looked for again yet";
  clock->advance(30s);
  EXPECT_EQ(keychain.unavailable_reason(), std::nullopt);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(capture->messages(core::log::Level::Info), std::vector<std::string>{"Secret Service available again"});
  EXPECT_EQ(capture->messages(core::log::Level::Warn).size(), 1u);
}

}  // namespace
}  // namespace quorvel::platform::keychain
