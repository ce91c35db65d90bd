#include "instance/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <thread>

#include "core/log_capture.h"
#include "support/ci_prerequisite.h"

namespace quorvel::instance {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-instance-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    options.socket_path = folder / "app.instance";
    options.io_timeout = std::chrono::milliseconds(300);
    options.on_launch = [this](const Launch& launch) {
      std::lock_guard lock(mutex);
      launches.push_back(launch);
    };
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  std::vector<Launch> received() {
    std::lock_guard lock(mutex);
    return launches;
  }

  // Connects to the socket and sends what the listener takes of `bytes`.
  int raw_peer(const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, options.socket_path.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
  }

  fs::path folder;
  SingleInstanceOptions options;
  std::mutex mutex;
  std::vector<Launch> launches;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsItsExactArgumentsToThePrimary) {
  auto first = acquire_single_instance(options, {{"quorvel"}, "/"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Primary>>(first));
  const Launch second{{"quorvel", "--toggle-transcription", "\xff"}, "/home/someone"};
  auto outcome = acquire_single_instance(options, second);
  ASSERT_TRUE(std::holds_alternative<Forwarded>(outcome));
  // The launch is acknowledged once the callback has run.
  EXPECT_EQ(received(), std::vector<Launch>{second});
  struct stat info {};
  ASSERT_EQ(stat(options.socket_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket is open to other users";
}

TEST_F(SingleInstanceTest, SocketLeftByADeadInstanceIsReplaced) {
  // What a killed primary leaves: a bound socket file nobody listens on.
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, options.socket_path.c_str());
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(dead);
  ASSERT_TRUE(fs::exists(options.socket_path));

  auto next = acquire_single_instance(options, {{"quorvel"}, "/"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Primary>>(next));
  EXPECT_TRUE(std::holds_alternative<Forwarded>(acquire_single_instance(options, {{"quorvel", "--cancel"}, "/"})));
}

TEST_F(SingleInstanceTest, BadPeersAreDroppedAndTheListenerGoesOn) {
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  auto primary = acquire_single_instance(options, {{"quorvel"}, "/"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Primary>>(primary));
  std::string oversized = encode_launch({{std::string(70 * 1024, 'x')}, "/"});
  std::string truncated = encode_launch({{"quorvel", "--toggle-transcription"}, "/"});
  truncated.resize(truncated.size() - 3);
  struct Case {
    std::string bytes;
    bool close_early;
    std::string reason;
  };
  const Case cases[] = {
      {"garbage that is no frame", false, "the message does not start with the launch marker"},
      {oversized, false, "a field is longer than 65536 bytes"},
      {truncated, true, "it ended early"},
      {truncated, false, "it was not complete in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    int fd = raw_peer(c.bytes);
    if (c.close_early) shutdown(fd, SHUT_WR);
    // A bad peer does not hold up a good launch.
    auto outcome = acquire_single_instance(options, {{"quorvel", "ok"}, "/"});
    ASSERT_TRUE(std::holds_alternative<Forwarded>(outcome)) << std::get<Failed>(outcome).error;
    // The listener closes the bad peer's connection after it logged why; no acknowledgement.
    char byte = 0;
    EXPECT_LE(recv(fd, &byte, 1, 0), 0);
    close(fd);
    bool logged = false;
    for (const auto& message : capture->messages(core::log::Level::Warn)) {
      logged = logged || (message.find("Dropped a launch message") == 0 && message.find(c.reason) != std::string::npos);
    }
    EXPECT_TRUE(logged) << "no warning naming: " << c.reason;
  }
  for (const auto& launch : received()) EXPECT_EQ(launch.args, (std::vector<std::string>{"quorvel", "ok"}));
}

TEST_F(SingleInstanceTest, PeersOfAnotherUserAreRefused) {
  if (geteuid() != 0) QUORVEL_MISSING_PREREQUISITE("needs root to connect as another user");
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  // The folder is opened to everyone so that only the peer check stands in the way.
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  auto primary = acquire_single_instance(options, {{"quorvel"}, "/"});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Primary>>(primary));
  ASSERT_EQ(chmod(options.socket_path.c_str(), 0777), 0);
  ASSERT_EQ(chmod((options.socket_path.string() + ".lock").c_str(), 0666), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    auto outcome = acquire_single_instance(options, {{"quorvel", "--toggle-transcription"}, "/"});
    _exit(std::holds_alternative<Forwarded>(outcome) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's launch was taken";
  auto own = acquire_single_instance(options, {{"quorvel"}, "/"});
  ASSERT_TRUE(std::holds_alternative<Forwarded>(own)) << std::get<Failed>(own).error;
  EXPECT_EQ(received(), (std::vector<Launch>{{{"quorvel"}, "/"}}));
  bool refused = false;
  for (const auto& message : capture->messages(core::log::Level::Warn)) {
    refused = refused || message.find("of user 65534, not this user") != std::string::npos;
  }
  EXPECT_TRUE(refused);
}

TEST_F(SingleInstanceTest, SimultaneousFirstLaunchesAgreeOnOnePrimary) {
  constexpr int kLaunches = 6;
  std::vector<Acquired> outcomes(kLaunches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i) {
    threads.emplace_back([&, i] { outcomes[i] = acquire_single_instance(options, {{"quorvel"}, "/"}); });
  }
  for (auto& t : threads) t.join();
  int primaries = 0;
  int forwarded = 0;
  for (const auto& o : outcomes) {
    primaries += std::holds_alternative<std::unique_ptr<Primary>>(o);
    forwarded += std::holds_alternative<Forwarded>(o);
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(forwarded, kLaunches - 1);
}

}  // namespace
}  // namespace quorvel::instance

namespace quorvel::instance {
namespace {

TEST(SingleInstancePath, RuntimeFolderOrAPrivateFolderOfThisUser) {
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old_runtime ? old_runtime : "";
  const std::string id = "quorvel-path-test-" + std::to_string(getpid());
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  std::string error;
  EXPECT_EQ(default_socket_path(id, &error), fs::path("/run/user/1234") / (id + ".instance"));

  unsetenv("XDG_RUNTIME_DIR");
  const fs::path folder = fs::temp_directory_path() / (id + "-" + std::to_string(getuid()));
  auto path = default_socket_path(id, &error);
  ASSERT_TRUE(path) << error;
  EXPECT_EQ(*path, folder / "instance");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder that others may write to is refused.
  fs::permissions(folder, fs::perms::all);
  EXPECT_FALSE(default_socket_path(id, &error));
  EXPECT_EQ(error, folder.string() + " is not a private folder of this user");
  fs::remove_all(folder);
  if (old_runtime) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace quorvel::instance
