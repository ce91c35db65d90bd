#include "instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"

namespace quorvel::instance {

namespace {

constexpr core::log::Logger logger{"quorvel_lib::single_instance"};
constexpr char kAck = 'A';

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or `deadline` passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> default_socket_path(const std::string& identifier, std::string* error) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / (identifier + ".instance");
  }
  std::filesystem::path folder = std::filesystem::temp_directory_path() / (identifier + "-" + std::to_string(getuid()));
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = system_error(("mkdir " + folder.string()).c_str());
    return std::nullopt;
  }
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 0077) != 0) {
    if (error) *error = folder.string() + " is not a private folder of this user";
    return std::nullopt;
  }
  return folder / "instance";
}

struct Primary::State {
  SingleInstanceOptions options;
  Fd listener;
  Fd wake_read;
  Fd wake_write;
  std::thread thread;
  std::mutex launch_mutex;
  std::mutex peers_mutex;
  std::list<std::thread> peers;
  std::vector<std::thread::id> finished;

  void serve();
  void start_peer(Fd connection);
  void join_finished();
  void handle(Fd connection);
};

void Primary::State::handle(Fd connection) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    logger.warn("Dropped a launch message: {}", system_error("SO_PEERCRED"));
    return;
  }
  if (peer.uid != getuid()) {
    logger.warn("Dropped a launch message from process {} of user {}, not this user", peer.pid, peer.uid);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + options.io_timeout;
  std::string bytes;
  char buffer[4096];
  while (true) {
    if (!wait_ready(connection.get(), POLLIN, deadline)) {
      logger.warn("Dropped a launch message from process {}: it was not complete in time", peer.pid);
      return;
    }
    ssize_t n = recv(connection.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      logger.warn("Dropped a launch message from process {}: {}", peer.pid, system_error("recv"));
      return;
    }
    if (n == 0) {
      auto frame = decode_launch(bytes, options.max_frame_bytes);
      logger.warn("Dropped a launch message from process {}: {}", peer.pid,
                  frame.state == FrameState::Invalid ? frame.error : "it ended early");
      return;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    auto frame = decode_launch(bytes, options.max_frame_bytes);
    if (frame.state == FrameState::Invalid) {
      logger.warn("Dropped a launch message from process {}: {}", peer.pid, frame.error);
      return;
    }
    if (frame.state == FrameState::Complete) {
      {
        std::lock_guard lock(launch_mutex);
        if (options.on_launch) options.on_launch(frame.launch);
      }
      send_all(connection.get(), std::string_view(&kAck, 1), deadline);
      return;
    }
  }
}

void Primary::State::serve() {
  while (true) {
    pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logger.error("The single-instance listener stopped: {}", system_error("poll"));
      return;
    }
    if (fds[1].revents) return;
    Fd connection(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      if (errno != EINTR && errno != ECONNABORTED) logger.warn("accept failed: {}", std::strerror(errno));
      continue;
    }
    join_finished();
    start_peer(std::move(connection));
  }
}

// Each peer is served on a thread of its own, so a slow one does not hold up the others.
void Primary::State::start_peer(Fd connection) {
  std::lock_guard lock(peers_mutex);
  peers.emplace_back([this, fd = connection.get()]() mutable {
    try {
      handle(Fd(fd));
    } catch (const std::exception& e) {
      logger.error("A launch message could not be handled: {}", e.what());
    }
    std::lock_guard done(peers_mutex);
    finished.push_back(std::this_thread::get_id());
  });
  // The thread owns the descriptor now.
  static_cast<void>(connection.release());
}

void Primary::State::join_finished() {
  std::list<std::thread> done;
  {
    std::lock_guard lock(peers_mutex);
    for (auto id : finished) {
      for (auto it = peers.begin(); it != peers.end(); ++it) {
        if (it->get_id() == id) {
          done.splice(done.end(), peers, it);
          break;
        }
      }
    }
    finished.clear();
  }
  for (auto& t : done) t.join();
}

Primary::Primary(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
}

Primary::~Primary() {
  char byte = 0;
  if (write(state_->wake_write.get(), &byte, 1) < 0) logger.warn("cannot wake the listener: {}", std::strerror(errno));
  state_->thread.join();
  state_->listener.reset();
  std::list<std::thread> peers;
  {
    std::lock_guard lock(state_->peers_mutex);
    peers.swap(state_->peers);
  }
  for (auto& t : peers) t.join();
  std::error_code ignored;
  std::filesystem::remove(state_->options.socket_path, ignored);
}

const std::filesystem::path& Primary::socket_path() const { return state_->options.socket_path; }

namespace {

// Connects to a running primary: the connection, none when nobody listens there (no socket, or
// one left by a dead instance), or an error.
std::variant<Fd, std::monostate, Failed> connect_primary(const sockaddr_un& address) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return Failed{system_error("socket")};
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno == ENOENT || errno == ECONNREFUSED) return std::monostate{};
  return Failed{system_error("connect")};
}

Acquired forward(Fd fd, const SingleInstanceOptions& options, const Launch& launch) {
  const auto deadline = std::chrono::steady_clock::now() + options.io_timeout;
  if (!send_all(fd.get(), encode_launch(launch), deadline)) return Failed{"the running instance did not take the launch"};
  shutdown(fd.get(), SHUT_WR);
  char ack = 0;
  if (!wait_ready(fd.get(), POLLIN, deadline) || recv(fd.get(), &ack, 1, 0) != 1 || ack != kAck) {
    return Failed{"the running instance did not acknowledge the launch"};
  }
  return Forwarded{};
}

}  // namespace

Acquired acquire_single_instance(const SingleInstanceOptions& options, const Launch& launch) {
  auto address = address_of(options.socket_path);
  if (!address) return Failed{"the socket path is too long: " + options.socket_path.string()};
  std::filesystem::path lock_path = options.socket_path;
  lock_path += ".lock";
  Fd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return Failed{system_error(("open " + lock_path.string()).c_str())};
  while (flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Failed{system_error("flock")};
  }

  auto existing = connect_primary(*address);
  if (auto* failed = std::get_if<Failed>(&existing)) return *failed;
  if (auto* connection = std::get_if<Fd>(&existing)) {
    flock(lock.get(), LOCK_UN);
    return forward(std::move(*connection), options, launch);
  }

  // Nobody listens: whatever socket file is there was left by an instance that died.
  unlink(options.socket_path.c_str());
  auto state = std::make_unique<Primary::State>();
  state->options = options;
  state->listener = Fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (state->listener.get() < 0) return Failed{system_error("socket")};
  mode_t old_mask = umask(0077);
  int bound = bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  umask(old_mask);
  if (bound != 0) return Failed{system_error(("bind " + options.socket_path.string()).c_str())};
  if (listen(state->listener.get(), 16) != 0) return Failed{system_error("listen")};
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) return Failed{system_error("pipe")};
  state->wake_read = Fd(wake[0]);
  state->wake_write = Fd(wake[1]);
  return std::make_unique<Primary>(std::move(state));
}

}  // namespace quorvel::instance
