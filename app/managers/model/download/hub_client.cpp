#include "managers/model/download/hub_client.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/errno_text.h"
#include "core/task.h"
#include "managers/model/download/content_range.h"
#include "managers/model/download/file_digest.h"
#include "managers/model/download/range_window.h"
#include "managers/model/hub_cache.h"
#include "managers/model/model_log.h"
#include "net/redirect.h"
#include "net/shared_http_client.h"
#include "net/status_text.h"

namespace quorvel::managers {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxProbeHops = 5;

bool is_hex_of_length(std::string_view text, std::size_t a, std::size_t b) {
  if (text.size() != a && text.size() != b) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view host_of(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const auto path = url.find_first_of("/?#", scheme + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string unquote(std::string value) {
  if (value.starts_with("W/")) value.erase(0, 2);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

std::string encode_revision(std::string_view revision) {
  std::string out;
  for (char c : revision) {
    if (c == '/') {
      out += "%2F";
    } else {
      out += c;
    }
  }
  return out;
}

// What the probe of the file's address tells: where the bytes are and what they are.
struct FileMetadata {
  std::string commit;
  std::string etag;
  std::uint64_t size = 0;
  std::string data_url;
  bool send_token = false;  // the data address is the token's own origin
};

class LockFile {
 public:
  static std::variant<LockFile, std::string> acquire(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "Lock acquisition failed: " + path.string() + ": " + core::errno_text(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      return "Lock acquisition failed: " + path.string() + ": " + core::errno_text(code);
    }
    return LockFile(path, fd);
  }
  LockFile(LockFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&&) = delete;
  ~LockFile() {
    if (fd_ < 0) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
    ::close(fd_);
  }

 private:
  LockFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

// Keeps the temporary file a prefix of the real file: the first unfinished range writes
// straight to it, later ranges are held in memory until every range before them is written.
// Streams take a range only inside the window after the head, which bounds what is held.
class OrderedWriter {
 public:
  struct Range {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    std::uint64_t received = 0;
    std::string held;
    bool done = false;
  };

  OrderedWriter(int fd, std::vector<Range> ranges, std::size_t ahead)
      : fd_(fd), ranges_(std::move(ranges)), window_(ahead) {}
  ~OrderedWriter() {
    if (fd_ >= 0) ::close(fd_);
  }

  const Range& range(std::size_t k) const { return ranges_[k]; }
  std::size_t count() const { return ranges_.size(); }
  // Completes once range `k` may be fetched, or once the writer is closed.
  core::Task<void> wait_turn(std::size_t k) { return window_.wait_turn(k); }

  // The error text when the data is refused (more than the range holds, a write failure).
  std::optional<std::string> write(std::size_t k, std::string_view data) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::string("transfer abandoned");
    Range& r = ranges_[k];
    if (r.received + data.size() > r.end - r.start) return "server sent more than the requested range";
    r.received += data.size();
    if (k == head_) return append(data);
    r.held.append(data);
    return std::nullopt;
  }

  std::optional<std::string> finish_range(std::size_t k) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::string("transfer abandoned");
    ranges_[k].done = true;
    while (head_ < ranges_.size()) {
      Range& r = ranges_[head_];
      if (!r.held.empty()) {
        if (auto error = append(r.held)) return error;
        std::string().swap(r.held);
      }
      if (!r.done) break;
      ++head_;
    }
    window_.advance(head_);
    return std::nullopt;
  }

  // No write reaches the file after this, and no stream waits for its turn.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
    window_.close();
  }

 private:
  std::optional<std::string> append(std::string_view data) {
    while (!data.empty()) {
      const ssize_t written = ::write(fd_, data.data(), data.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return core::errno_text(errno);
      }
      data.remove_prefix(static_cast<std::size_t>(written));
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  int fd_;
  std::vector<Range> ranges_;
  std::size_t head_ = 0;
  bool closed_ = false;
  RangeWindow window_;
};

// One attempt's transfers: the ranges, the streams that take them in turn, the first error.
struct FetchJob {
  FetchJob(net::HttpClient* client, FileMetadata metadata, std::optional<std::string> access_token,
           HubProgressSink progress, std::shared_ptr<OrderedWriter> file, core::CancellationToken stop)
      : http(client),
        meta(std::move(metadata)),
        token(std::move(access_token)),
        sink(std::move(progress)),
        writer(std::move(file)),
        cancel(std::move(stop)) {}

  net::HttpClient* http = nullptr;
  FileMetadata meta;
  std::optional<std::string> token;
  HubProgressSink sink;
  std::shared_ptr<OrderedWriter> writer;
  std::atomic<std::size_t> next{0};
  core::CancellationToken cancel;
  std::mutex mutex;
  std::optional<std::string> first_error;

  void fail(std::string text) {
    {
      std::lock_guard lock(mutex);
      if (!first_error) first_error = std::move(text);
    }
    cancel.cancel();
  }
  std::optional<std::string> error() {
    std::lock_guard lock(mutex);
    return first_error;
  }
};

core::Task<void> fetch_range(std::shared_ptr<FetchJob> job, std::size_t k) {
  const auto& range = job->writer->range(k);
  const std::uint64_t first = range.start;
  const std::uint64_t last = range.end - 1;
  net::HttpRequest request = net::HttpRequest::get(job->meta.data_url);
  request.set_header("Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  if (job->token && job->meta.send_token) {
    request.set_header("Authorization", "Bearer " + *job->token, net::HeaderPrivacy::Sensitive);
  }
  const bool whole_file = first == 0 && last + 1 == job->meta.size;
  net::TransferHandlers handlers;
  handlers.on_head = [job, first, whole_file](const net::ResponseHead& head) {
    if (head.status == 200 && whole_file) return true;
    if (head.status != 206) {
      job->fail("HTTP status " + net::status_text(head.status) + " for range request to " + job->meta.data_url);
      return false;
    }
    const auto range_header = head.headers.get("Content-Range");
    if (!range_header || parse_content_range_start(*range_header) != first) {
      job->fail("server answered a range request with another range");
      return false;
    }
    return true;
  };
  handlers.on_data = [job, k](std::string_view data) {
    if (auto error = job->writer->write(k, data)) {
      job->fail(*error);
      return false;
    }
    job->sink.track(data.size());
    return true;
  };
  auto pending = job->http->send_streaming(std::move(request), std::move(handlers), job->cancel);
  auto reply = co_await std::move(pending);
  if (job->error()) co_return;
  if (!reply) {
    job->fail(reply.error().message);
    co_return;
  }
  if (range.received != range.end - range.start) {
    job->fail("range " + std::to_string(first) + "-" + std::to_string(last) + " ended after " +
              std::to_string(range.received) + " bytes");
    co_return;
  }
  if (auto error = job->writer->finish_range(k)) job->fail(*error);
}

core::Task<void> range_stream(std::shared_ptr<FetchJob> job) {
  for (;;) {
    if (job->cancel.is_cancelled()) co_return;
    const std::size_t k = job->next.fetch_add(1);
    if (k >= job->writer->count()) co_return;
    auto turn = job->writer->wait_turn(k);
    co_await std::move(turn);
    if (job->cancel.is_cancelled()) co_return;
    auto pending = fetch_range(job, k);
    co_await std::move(pending);
  }
}

// Stops the streams and closes the file when the fetch ends, however it ends.
struct StreamsStop {
  std::shared_ptr<FetchJob> job;
  std::vector<core::JoinHandle<void>> streams;
  ~StreamsStop() {
    job->cancel.cancel();
    for (const auto& stream : streams) stream.abort();
    if (job->writer) job->writer->close();
  }
};

// The finished temporary file against the announced size, the hub's digest and the caller's.
std::optional<std::string> check_finished_file(const fs::path& file, const FileMetadata& meta, const HubFile& want) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return error.message();
  if (size != meta.size) {
    return "downloaded " + std::to_string(size) + " bytes of " + want.filename + ", expected " +
           std::to_string(meta.size);
  }
  if (meta.etag.size() == 64 || want.expected_sha256) {
    const std::string digest = sha256_file_hex(file, error);
    if (error) return error.message();
    if (meta.etag.size() == 64 && digest != meta.etag) {
      return "checksum mismatch for " + want.filename + ": the hub names " + meta.etag + ", got " + digest;
    }
    if (want.expected_sha256 && digest != *want.expected_sha256) {
      return "checksum mismatch for " + want.filename + ": the catalog names " + *want.expected_sha256 + ", got " +
             digest;
    }
  }
  if (meta.etag.size() == 40) {
    const std::string object_id = git_blob_sha1_hex(file, error);
    if (error) return error.message();
    if (object_id != meta.etag) {
      return "checksum mismatch for " + want.filename + ": the hub names " + meta.etag + ", got " + object_id;
    }
  }
  return std::nullopt;
}

// snapshots/<commit>/<file> as a relative link to blobs/<etag>, and refs/<revision>.
std::optional<std::string> publish(const fs::path& repo, const FileMetadata& meta, const HubFile& want) {
  std::error_code error;
  const fs::path snapshot = repo / "snapshots" / meta.commit / fs::path(want.filename);
  fs::create_directories(snapshot.parent_path(), error);
  if (error) return error.message();
  fs::path target = fs::path("..") / ".." / "blobs" / meta.etag;
  for (auto depth = std::distance(fs::path(want.filename).begin(), fs::path(want.filename).end()); depth > 1; --depth) {
    target = fs::path("..") / target;
  }
  fs::remove(snapshot, error);
  error.clear();
  fs::create_symlink(target, snapshot, error);
  if (error) return error.message();
  const fs::path ref = repo / "refs" / fs::path(want.revision);
  fs::create_directories(ref.parent_path(), error);
  if (error) return error.message();
  const fs::path staging = ref.parent_path() / ("." + ref.filename().string() + ".writing");
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    out << meta.commit;
    if (!out) return "cannot write " + staging.string();
  }
  fs::rename(staging, ref, error);
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace

bool is_trusted_transport(const std::string& url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  const std::string_view host = host_of(url);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::variant<std::shared_ptr<HubClient>, std::string> HubClient::create(HubClientSettings settings,
                                                                         core::Runtime& runtime) {
  while (settings.endpoint.ends_with('/')) settings.endpoint.pop_back();
  if (!(settings.endpoint.starts_with("https://") || settings.endpoint.starts_with("http://")) ||
      host_of(settings.endpoint).empty()) {
    return "invalid endpoint '" + settings.endpoint + "': expected an http or https address";
  }
  if (settings.cache_dir.empty()) return std::string("no model-hub cache folder (neither HF_HOME nor HOME is set)");
  if (settings.streams == 0) settings.streams = 1;
  if (settings.token) {
    if (auto problem = net::header_value_problem(*settings.token)) return "invalid access token: " + *problem;
    if (!is_trusted_transport(settings.endpoint)) {
      kModelDownloadLog.warn("Not sending the model-hub access token to {}: the endpoint is not https",
                             settings.endpoint);
      settings.token.reset();
    }
  }
  return std::shared_ptr<HubClient>(new HubClient(std::move(settings), runtime));
}

net::HttpClient& HubClient::http() const {
  return settings_.http != nullptr ? *settings_.http : net::shared_http_client();
}

core::Task<HubFetchResult> HubClient::fetch(HubFile want, HubProgressSink sink, core::CancellationToken stop) {
  auto self = shared_from_this();
  if (!is_safe_cache_path_part(want.repo_id) || !is_safe_cache_path_part(want.filename) ||
      !is_safe_cache_path_part(want.revision)) {
    co_return std::string("invalid repository, revision or file name");
  }
  // The probe: "Range: bytes=0-0", following redirects by hand until the hub's headers appear.
  std::string url = settings_.endpoint + "/" + want.repo_id + "/resolve/" + encode_revision(want.revision) + "/" +
                    want.filename;
  net::HttpRequest probe = net::HttpRequest::get(url);
  probe.follow_redirects = false;
  probe.set_header("Range", "bytes=0-0");
  if (settings_.token) probe.set_header("Authorization", "Bearer " + *settings_.token, net::HeaderPrivacy::Sensitive);
  FileMetadata meta;
  const std::string token_origin = origin_of(url);
  for (int hop = 0;; ++hop) {
    auto pending = http().send(probe, stop);
    auto reply = co_await std::move(pending);
    if (!reply) co_return reply.error().message;
    const net::ResponseHead& head = reply.value().head;
    const bool redirect = head.status >= 300 && head.status < 400 && head.headers.contains("Location");
    if (!redirect && (head.status < 200 || head.status > 299)) {
      co_return "HTTP status " + net::status_text(head.status) + " for url (" + probe.url + ")";
    }
    std::string next;
    if (redirect) {
      next = *head.headers.get("Location");
      if (next.starts_with('/')) next = origin_of(probe.url) + next;
    }
    const auto commit = head.headers.get("x-repo-commit");
    if (!commit) {
      if (!redirect) co_return std::string("the hub's answer names no commit (header x-repo-commit missing)");
      if (hop + 1 >= kMaxProbeHops) co_return std::string("too many redirects");
      auto followed = net::follow_redirect(probe, head.status, next);
      if (!followed) co_return followed.error().message;
      probe = std::move(followed.value());
      continue;
    }
    meta.commit = *commit;
    auto etag = head.headers.get("x-linked-etag");
    if (!etag) etag = head.headers.get("etag");
    if (!etag) co_return std::string("the hub's answer names no etag");
    meta.etag = unquote(*etag);
    std::optional<std::uint64_t> size;
    if (auto linked = head.headers.get("x-linked-size")) size = parse_u64(*linked);
    if (!size) {
      if (auto range = head.headers.get("Content-Range")) {
        const auto slash = range->rfind('/');
        if (slash != std::string::npos) size = parse_u64(std::string_view(*range).substr(slash + 1));
      } else if (head.status == 200) {
        if (auto length = head.headers.get("Content-Length")) size = parse_u64(*length);
      }
    }
    if (!size) co_return std::string("the hub's answer gives no file size");
    meta.size = *size;
    meta.data_url = redirect ? next : probe.url;
    meta.send_token = net::same_origin(meta.data_url, token_origin) && is_trusted_transport(meta.data_url);
    break;
  }
  if (!is_hex_of_length(meta.commit, 40, 40)) co_return "refusing commit id '" + meta.commit + "' from the hub";
  if (!is_hex_of_length(meta.etag, 40, 64)) co_return "refusing etag '" + meta.etag + "' from the hub";
  if (want.expected_size && *want.expected_size != meta.size) {
    co_return "the hub announces " + std::to_string(meta.size) + " bytes for " + want.filename + ", expected " +
        std::to_string(*want.expected_size);
  }

  const fs::path repo = settings_.cache_dir / hub_repo_folder_name(want.repo_id);
  const fs::path blob = repo / "blobs" / meta.etag;
  std::error_code error;
  fs::create_directories(blob.parent_path(), error);
  if (error) co_return error.message();
  auto locked = LockFile::acquire(repo / "blobs" / (meta.etag + ".lock"));
  if (auto* failure = std::get_if<std::string>(&locked)) co_return *failure;
  LockFile lock = std::move(std::get<LockFile>(locked));

  if (!fs::exists(fs::symlink_status(blob, error))) {
    const fs::path part = repo / "blobs" / (meta.etag + ".sync.part");
    std::uint64_t present = 0;
    if (const auto size = fs::file_size(part, error); !error) present = size;
    if (present > meta.size) {
      fs::resize_file(part, 0, error);
      present = 0;
    }
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) co_return core::errno_text(errno);
    std::vector<OrderedWriter::Range> ranges;
    for (std::uint64_t start = present; start < meta.size; start += settings_.range_size) {
      ranges.push_back({start, std::min(start + settings_.range_size, meta.size), 0, {}, false});
    }
    auto job = std::make_shared<FetchJob>(&http(), meta, settings_.token, sink,
                                          std::make_shared<OrderedWriter>(fd, std::move(ranges), settings_.streams),
                                          stop.child());
    // A cancel or the first error ends the attempt: nothing more is written or waited for.
    const auto closing = job->cancel.on_cancel([writer = job->writer] { writer->close(); });
    sink.start(meta.size);
    if (present > 0) sink.track(present);
    StreamsStop stop{job, {}};
    const std::size_t streams = std::min(settings_.streams, std::max<std::size_t>(job->writer->count(), 1));
    for (std::size_t i = 0; i < streams; ++i) stop.streams.push_back(runtime_.spawn(range_stream(job)));
    for (auto& stream : stop.streams) {
      try {
        auto joined = stream.join();
        co_await std::move(joined);
      } catch (const core::JoinError& failure) {
        job->fail(failure.what());
      }
    }
    job->writer->close();
    if (auto failure = job->error()) co_return *failure;
    sink.finish();
    auto checked = runtime_.spawn_blocking([part, meta, want] { return check_finished_file(part, meta, want); });
    std::optional<std::string> mismatch;
    try {
      auto joined = checked.join();
      mismatch = co_await std::move(joined);
    } catch (const core::JoinError& failure) {
      mismatch = failure.what();
    }
    if (mismatch) {
      fs::remove(part, error);
      co_return *mismatch;
    }
    fs::rename(part, blob, error);
    if (error) co_return error.message();
  }
  if (auto failure = publish(repo, meta, want)) co_return *failure;
  co_return repo / "snapshots" / meta.commit / fs::path(want.filename);
}

}  // namespace quorvel::managers
