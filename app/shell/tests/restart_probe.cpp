// A program that restarts itself as the desktop application does once its shutdown is done: it
// holds the single-instance socket, records each run, and on its first run releases the socket
// and runs again with its own command line. A descriptor it opens without close-on-exec on the
// first run must not reach the second. With QUORVEL_PROBE_REPLACEMENT naming a file, the first
// run renames that file over its own program file before it restarts, as an installed update does.
//
//   restart_probe <record file> <socket path> [arguments...]
//
// Each run appends one line: its pid, "primary" or "forwarded", whether the first run's open
// descriptor is still open ("fd-open"/"fd-closed"/"-"), whether the running program file is the
// one at its path ("live") or one replaced there ("replaced"), then its arguments, each after a tab.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "instance/single_instance.h"
#include "shell/process_arguments.h"
#include "shell/self_exec.h"

namespace {

constexpr const char* kOpenDescriptor = "QUORVEL_PROBE_OPEN_FD";
constexpr const char* kReplacement = "QUORVEL_PROBE_REPLACEMENT";

std::string running_program() {
  std::error_code failed;
  return std::filesystem::read_symlink("/proc/self/exe", failed).string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  const std::vector<std::string> arguments(argv, argv + argc);
  if (arguments.size() < 3) return 2;
  const std::filesystem::path record = arguments[1];
  const bool first = !std::filesystem::exists(record);
  std::string descriptor = "-";
  if (const char* inherited = std::getenv(kOpenDescriptor)) {
    descriptor = ::fcntl(std::atoi(inherited), F_GETFD) == -1 ? "fd-closed" : "fd-open";
  }

  instance::Acquired acquired = instance::acquire_single_instance(
      {.socket_path = arguments[2], .on_launch = [](const instance::Launch&) {}}, {arguments, "/"});
  const bool primary = std::holds_alternative<std::unique_ptr<instance::Primary>>(acquired);
  {
    std::ofstream out(record, std::ios::app);
    out << ::getpid() << ' ' << (primary ? "primary" : "forwarded") << ' ' << descriptor << ' '
        << (running_program().ends_with(" (deleted)") ? "replaced" : "live");
    for (const std::string& argument : arguments) out << '\t' << argument;
    out << '\n';
  }
  if (!first) return 0;

  const int kept = ::open("/dev/null", O_RDONLY);
  ::setenv(kOpenDescriptor, std::to_string(kept).c_str(), 1);
  if (const char* replacement = std::getenv(kReplacement)) {
    std::filesystem::rename(replacement, running_program());
  }
  acquired = instance::Failed{};
  std::cerr << "restart failed: " << shell::exec_self(shell::process_arguments()) << '\n';
  return 1;
}
