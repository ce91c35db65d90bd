#include "private_compositor.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/command.h"
#include "testing/prerequisites.h"

namespace quorvel::platform::wayland::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr auto kStartLimit = std::chrono::seconds(20);

}  // namespace

PrivateCompositor::~PrivateCompositor() {
  if (sway_ > 0) {
    ::kill(sway_, SIGTERM);
    int status = 0;
    ::waitpid(sway_, &status, 0);
  }
  bus_.stop();
}

std::optional<std::string> PrivateCompositor::start() {
  if (auto missing = platform::testing::missing_tools({"sway", "dbus-daemon", "grim", "wl-paste", "wl-copy"}))
    return missing;
  const auto& dir = runtime_.path();
  {
    std::ofstream config(dir / "sway.conf");
    config << "xwayland disable\n"
              "output HEADLESS-1 resolution 800x600 bg #204060 solid_color\n"
              "default_border none\n";
  }
  const bool root = ::geteuid() == 0;
  if (root && ::chown(dir.c_str(), kNobody, kNobody) != 0) return std::string("cannot hand the runtime folder to nobody");
  const std::string config_path = (dir / "sway.conf").string();
  const std::string log_path = (dir / "sway.log").string();
  // Everything the child needs is made before the fork.
  std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + dir.string(), "WLR_BACKENDS=headless",
                                       "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "HOME=" + dir.string()};
  if (const char* path = std::getenv("PATH")) environment.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "sway", config_flag = "-c", config_arg = config_path;
  char* argv[] = {program.data(), config_flag.data(), config_arg.data(), nullptr};
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return std::string("cannot write the compositor's log");
  if (root && ::fchown(log_fd, kNobody, kNobody) != 0) return std::string("cannot hand the log to nobody");
  sway_ = ::fork();
  if (sway_ < 0) return std::string("cannot start sway");
  if (sway_ == 0) {
    ::dup2(log_fd, 2);
    ::dup2(log_fd, 1);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
    ::execvpe("sway", argv, envp.data());
    ::_exit(127);
  }
  ::close(log_fd);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!std::filesystem::exists(dir / "wayland-1")) {
    int status = 0;
    if (::waitpid(sway_, &status, WNOHANG) == sway_) {
      sway_ = 0;
      std::ifstream log(log_path);
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      return "sway ended at start-up: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::string("sway did not open its socket in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  display_ = "wayland-1";
  // The bus starts none of the machine's services (its desktop portals among them): every name on
  // it belongs to a program a test started.
  auto address = bus_.start({"dbus-daemon", "--config-file=" QUORVEL_BUS_WITHOUT_SERVICES_CONFIG, "--nofork",
                             "--nopidfile", "--print-address={fd}"},
                            std::chrono::seconds(10));
  if (!address) return bus_.error();
  bus_address_ = *address;
  environment_.set("XDG_RUNTIME_DIR", dir.string());
  environment_.set("WAYLAND_DISPLAY", display_);
  environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  environment_.set("GDK_BACKEND", "wayland");
  environment_.set("NO_AT_BRIDGE", "1");
  environment_.unset("DISPLAY");
  return std::nullopt;
}

bool PrivateCompositor::screenshot(const std::filesystem::path& png) const {
  return platform::testing::run_command({"grim", png.string()}).ok();
}

}  // namespace quorvel::platform::wayland::testing
