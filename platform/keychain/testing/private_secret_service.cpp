#include "platform/keychain/testing/private_secret_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

extern char** environ;

namespace quorvel::platform::keychain::testing {

namespace {

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;   // write end, -1 when not asked for
  int stdout_fd = -1;  // read end, -1 when not asked for
};

// Starts argv with the given extra environment; pipes for stdin and stdout when asked.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, bool pipe_stdin,
              bool pipe_stdout, const char* stderr_path) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  for (const auto& e : extra_env) env_text.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (pipe_stdin && ::pipe2(in_pipe, O_CLOEXEC) != 0) return {};
  if (pipe_stdout && ::pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_stdin) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (pipe_stdout) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  Spawned s;
  if (posix_spawnp(&s.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_stdin) {
    ::close(in_pipe[0]);
    s.stdin_fd = in_pipe[1];
  }
  if (pipe_stdout) {
    ::close(out_pipe[1]);
    s.stdout_fd = out_pipe[0];
  }
  return s;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::string read_line(int fd) {
  std::string out;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') out.push_back(c);
  return out;
}

bool wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

void on_name_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer ready) {
  *static_cast<bool*>(ready) = true;
}

gboolean on_deadline(gpointer expired) {
  *static_cast<bool*>(expired) = true;
  return G_SOURCE_REMOVE;
}

// Waits (at most `seconds`) for a process to own `name` on the bus at `address`.
bool wait_for_bus_name(const std::string& address, const char* name, unsigned seconds) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_error_free(error);
    return false;
  }
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool ready = false;
  bool expired = false;
  const guint watch = g_bus_watch_name_on_connection(connection, name, G_BUS_NAME_WATCHER_FLAGS_NONE, on_name_appeared,
                                                     nullptr, &ready, nullptr);
  GSource* deadline = g_timeout_source_new_seconds(seconds);
  g_source_set_callback(deadline, on_deadline, &expired, nullptr);
  g_source_attach(deadline, context);
  while (!ready && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(deadline);
  g_source_unref(deadline);
  g_bus_unwatch_name(watch);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return ready;
}

}  // namespace

std::optional<std::string> run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  Spawned s = spawn(argv, {}, true, true, "/dev/null");
  if (s.pid < 0) return std::nullopt;
  if (!input.empty() && ::write(s.stdin_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    ::close(s.stdin_fd);
    ::close(s.stdout_fd);
    wait_exit(s.pid);
    return std::nullopt;
  }
  ::close(s.stdin_fd);
  std::string out = read_all(s.stdout_fd);
  ::close(s.stdout_fd);
  if (!wait_exit(s.pid)) return std::nullopt;
  return out;
}

std::optional<std::string> PrivateSecretService::start_bus(const std::string& log) {
  const auto config = root_ / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << (root_ / "bus").string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  Spawned bus = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, {}, false,
                      true, log.c_str());
  if (bus.pid < 0) return "dbus-daemon cannot be started";
  bus_pid_ = bus.pid;
  address_ = read_line(bus.stdout_fd);  // printed once the bus listens
  ::close(bus.stdout_fd);
  if (address_.empty()) return "dbus-daemon printed no address";
  return std::nullopt;
}

std::optional<std::string> PrivateSecretService::start(std::optional<std::string> bus_address) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-keyring-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return "no temporary folder";
  root_ = pattern;
  home_ = root_ / "home";
  const auto runtime = root_ / "run";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const auto log = (root_ / "daemons.log").string();

  if (bus_address) {
    address_ = std::move(*bus_address);
  } else if (auto failed = start_bus(log)) {
    return failed;
  }

  Spawned keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                          {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + home_.string(),
                           "XDG_DATA_HOME=" + (home_ / "data").string(), "XDG_RUNTIME_DIR=" + runtime.string()},
                          true, false, log.c_str());
  if (keyring.pid < 0) return "gnome-keyring-daemon cannot be started";
  keyring_pid_ = keyring.pid;
  const std::string password = "test-keyring-password";
  const bool written = ::write(keyring.stdin_fd, password.data(), password.size()) == static_cast<ssize_t>(password.size());
  ::close(keyring.stdin_fd);
  if (!written) return "the keyring password could not be given";
  if (!wait_for_bus_name(address_, "org.freedesktop.secrets", 20)) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "gnome-keyring-daemon did not take the Secret Service name: " + text;
  }
  bus_env_ = std::make_unique<audio::testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
  return std::nullopt;
}

PrivateSecretService::~PrivateSecretService() {
  bus_env_.reset();
  stop(keyring_pid_);
  stop(bus_pid_);
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

}  // namespace quorvel::platform::keychain::testing
