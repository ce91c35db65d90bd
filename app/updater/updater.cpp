#include "updater/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>
#include <tuple>
#include <variant>

#include "context/app_context.h"
#include "core/json_decode.h"
#include "core/task.h"
#include "updater/minisign.h"

namespace quorvel::updater {

namespace {

context::SemanticVersion version_of(const std::string& text, std::string_view what) {
  try {
    return context::parse_semantic_version(text);
  } catch (const std::invalid_argument&) {
    throw UpdateError(std::string(what) + " `" + text + "` is not a semantic version");
  }
}

void require_scheme(const std::string& url, bool require_https, std::string_view what) {
  bool https = url.rfind("https://", 0) == 0;
  bool http = url.rfind("http://", 0) == 0;
  if (https || (http && !require_https)) return;
  throw UpdateError(std::string(what) + " " + url + " is not an https address");
}

std::string text_field(const core::json::Value& manifest, std::string_view key, bool required) {
  const core::json::Value* value = manifest.find(key);
  if (!value || value->is_null()) {
    if (required) throw UpdateError("the update manifest has no `" + std::string(key) + "`");
    return {};
  }
  if (!value->is_string()) throw UpdateError("the update manifest's `" + std::string(key) + "` is not a text");
  return value->as_string();
}

MinisignPublicKey read_key(const std::string& key_file) {
  auto parsed = parse_minisign_public_key(key_file);
  if (auto* reason = std::get_if<std::string>(&parsed)) throw UpdateError("the release key cannot be read: " + *reason);
  return std::get<MinisignPublicKey>(parsed);
}

bool access_writable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::string system_error_text() { return std::strerror(errno); }

// A file made beside `target` under a unique name; removed unless it was renamed to its target.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    std::string pattern = target.string() + ".part-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw UpdateError("cannot write " + target.string() + ": " + system_error_text());
    path_ = pattern;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Closes and removes the file unless it was renamed to its target.
  void discard() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

  const std::filesystem::path& path() const { return path_; }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Flushes to the disk with `mode` and closes; the reason when that fails.
  std::optional<std::string> finish(mode_t mode) {
    bool done = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    std::string reason = done ? std::string() : system_error_text();
    done = close() && done;
    if (!done) return reason.empty() ? system_error_text() : reason;
    return std::nullopt;
  }
  // Renames the finished file over `target`, which is then either the old file or this one.
  void rename_to(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throw UpdateError("cannot replace " + target.string() + ": " + system_error_text());
    }
    path_.clear();
  }

 private:
  bool close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }

  int fd_ = -1;
  std::filesystem::path path_;
};

// Copies `source` into `target` piece by piece.
void copy_into(const std::filesystem::path& source, TemporaryFile& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw UpdateError("the downloaded update " + source.string() + " cannot be read");
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (!target.write({buffer.data(), static_cast<std::size_t>(in.gcount())})) {
      throw UpdateError("cannot write " + target.path().string() + ": " + system_error_text());
    }
  }
  if (in.bad()) throw UpdateError("the downloaded update " + source.string() + " cannot be read");
}

// What a download's transfer thread shares with the waiting task.
struct DownloadSink {
  explicit DownloadSink(const std::filesystem::path& target) : file(target) {}
  TemporaryFile file;
  std::optional<std::uint64_t> expected;
  std::uint64_t received = 0;
  std::string write_error;
};

}  // namespace

bool is_newer_version(const std::string& candidate, const std::string& current) {
  auto a = version_of(candidate, "the update's version");
  auto b = version_of(current, "the running version");
  auto triple = [](const context::SemanticVersion& v) { return std::tie(v.major, v.minor, v.patch); };
  if (triple(a) != triple(b)) return triple(a) > triple(b);
  // A release follows its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty();
  return a.pre_release > b.pre_release;
}

std::optional<UpdateInfo> read_update_manifest(std::string_view body, const std::string& current_version,
                                               bool require_https) {
  core::json::Value manifest;
  try {
    manifest = core::json::parse(body);
  } catch (const core::json::Error& e) {
    throw UpdateError(std::string("the update manifest is not JSON: ") + e.what());
  }
  if (!manifest.is_object()) throw UpdateError("the update manifest is not a JSON object");
  UpdateInfo update;
  update.version = text_field(manifest, "version", true);
  if (update.version.starts_with('v')) update.version.erase(0, 1);
  update.current_version = current_version;
  if (!is_newer_version(update.version, current_version)) return std::nullopt;
  update.date = text_field(manifest, "pub_date", false);
  update.body = text_field(manifest, "notes", false);
  update.url = text_field(manifest, "url", true);
  require_scheme(update.url, require_https, "the update's address");
  std::string signature = text_field(manifest, "signature", true);
  try {
    update.signature = context::base64_decode(signature);
  } catch (const std::invalid_argument&) {
    throw UpdateError("the update's signature is not base64");
  }
  update.raw_json = manifest.to_json();
  return update;
}

Updater::Updater(UpdaterConfig config, net::HttpClient& client) : config_(std::move(config)), client_(client) {
  if (config_.public_key.empty()) throw UpdateError("no release key is configured");
  try {
    key_file_ = context::base64_decode(config_.public_key);
  } catch (const std::invalid_argument&) {
    throw UpdateError("the release key is not base64");
  }
  read_key(key_file_);
}

core::Task<std::optional<UpdateInfo>> Updater::check() {
  require_scheme(config_.endpoint, config_.require_https, "the update endpoint");
  auto reply = co_await client_.send(net::HttpRequest::get(config_.endpoint));
  if (!reply) throw UpdateError("the update check failed: " + reply.error().message);
  if (reply.value().status() != 200) {
    throw UpdateError("the update endpoint answered " + std::to_string(reply.value().status()));
  }
  co_return read_update_manifest(reply.value().body, config_.current_version, config_.require_https);
}

core::Task<std::filesystem::path> Updater::download(UpdateInfo update,
                                                   std::function<void(const DownloadProgress&)> progress) {
  std::error_code created;
  std::filesystem::create_directories(config_.downloads_dir, created);
  if (created) throw UpdateError("cannot make the downloads folder " + config_.downloads_dir.string());
  const std::filesystem::path target = config_.downloads_dir / ("quorvel-" + update.version);
  auto sink = std::make_shared<DownloadSink>(target);
  // The transfer may hold the sink a little longer than this task; what did not verify goes now.
  struct Discard {
    DownloadSink& sink;
    ~Discard() { sink.file.discard(); }
  } discard_unverified{*sink};
  net::TransferHandlers handlers;
  handlers.on_head = [sink, progress](const net::ResponseHead& head) {
    if (head.status != 200) return true;
    DownloadProgress started{DownloadProgress::Kind::Started, std::nullopt, 0};
    if (auto length = head.headers.get("content-length")) {
      try {
        started.content_length = std::stoull(*length);
      } catch (const std::exception&) {
      }
    }
    sink->expected = started.content_length;
    if (progress) progress(started);
    return true;
  };
  handlers.on_data = [sink, progress](std::string_view chunk) {
    if (!sink->file.write(chunk)) {
      sink->write_error = system_error_text();
      return false;
    }
    sink->received += chunk.size();
    if (progress) progress({DownloadProgress::Kind::Progress, std::nullopt, chunk.size()});
    return true;
  };
  auto head = co_await client_.send_streaming(net::HttpRequest::get(update.url), handlers);
  if (!sink->write_error.empty()) {
    throw UpdateError("the update could not be saved to " + config_.downloads_dir.string() + ": " + sink->write_error);
  }
  if (!head) throw UpdateError("the update download failed: " + head.error().message);
  if (head.value().status != 200) {
    throw UpdateError("the update download answered " + std::to_string(head.value().status));
  }
  if (sink->expected && sink->received != *sink->expected) {
    throw UpdateError("the update download was cut short: " + std::to_string(sink->received) + " of " +
                      std::to_string(*sink->expected) + " bytes arrived");
  }
  if (auto failed = sink->file.finish(0600)) {
    throw UpdateError("the update could not be saved to " + config_.downloads_dir.string() + ": " + *failed);
  }
  verify(update, sink->file.path());
  sink->file.rename_to(target);
  if (progress) progress({DownloadProgress::Kind::Finished, std::nullopt, 0});
  co_return target;
}

void Updater::verify(const UpdateInfo& update, const std::filesystem::path& file) const {
  if (auto reason = verify_minisign_file(read_key(key_file_), update.signature, file)) {
    throw UpdateError("the update's signature is not valid: " + *reason);
  }
}

std::filesystem::path Updater::install(const UpdateInfo& update, const std::filesystem::path& download) const {
  const std::filesystem::path& program = config_.program_file;
  bool writable = !program.empty() && (config_.folder_writable ? config_.folder_writable(program.parent_path())
                                                              : access_writable(program.parent_path()));
  if (!writable) {
    verify(update, download);
    throw UpdateError("this installation cannot be replaced by Quorvel; the update was saved to " + download.string());
  }
  // The copy beside the program is what gets renamed, so it is the file that is checked.
  TemporaryFile replacement(program);
  copy_into(download, replacement);
  if (auto failed = replacement.finish(0755)) throw UpdateError("cannot write " + program.string() + ": " + *failed);
  verify(update, replacement.path());
  replacement.rename_to(program);
  std::error_code ignored;
  std::filesystem::remove(download, ignored);
  return program;
}

}  // namespace quorvel::updater
